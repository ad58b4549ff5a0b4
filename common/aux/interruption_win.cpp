/*
 * Pairs a manual-reset event, which wakes waiters, with a stored signal number that tells which
 * signal it was.
 */
#include "aux/interruption.h"

#include <windows.h>

#include <cmath>
#include <csignal>
#include <system_error>

namespace tav {

Interruption::Interruption() {
    // Manual reset: every waiter sees it until clear().
    event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event_ == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CreateEvent");
    }
}

Interruption::~Interruption() {
    ::CloseHandle(event_);
}

void Interruption::raise(int signo) noexcept {
    // Stored before SetEvent, so a woken waiter finds the number in place. Zero means not raised,
    // hence raise(0) stores SIGINT.
    signal_.store(signo == 0 ? SIGINT : signo);
    ::SetEvent(event_);
}

void Interruption::clear() noexcept {
    ::ResetEvent(event_);
    signal_.store(0);
}

bool Interruption::waitRaised(double seconds) const noexcept {
    // Rounded up, so 0.0004 s waits 1 ms instead of merely polling.
    const double millis = std::ceil(seconds * 1000);
    ::WaitForSingleObject(event_, millis > 0 ? static_cast<DWORD>(millis) : 0);
    return raised();
}

}  // namespace tav

/*
 * Carries a stop request from a signal handler to waiting code, as an atomic signal number plus an
 * eventfd that poll can watch.
 */
#include "aux/interruption.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>

namespace tav {

Interruption::Interruption() {
    // Non-blocking, so the draining read in clear() ends once the counter is empty instead of
    // hanging.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

Interruption::~Interruption() {
    ::close(fd_);
}

void Interruption::raise(int signo) noexcept {
    const int saved_errno = errno;  // the interrupted code may be reading errno
    // Zero means not raised, so it is replaced by SIGINT. Stored before the write, so a waiter
    // woken by the descriptor already sees raised() true.
    signal_.store(signo == 0 ? SIGINT : signo);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    errno = saved_errno;
}

void Interruption::clear() noexcept {
    uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) > 0) {
    }
    signal_.store(0);
}

bool Interruption::waitRaised(double seconds) const noexcept {
    pollfd pfd{fd_, POLLIN, 0};
    // Rounded up: 0.4 ms waits 1 ms, where 0 would make a caller's loop spin.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::ceil(seconds * 1000)));
    if (ready < 0 && errno != EINTR) {
        // Cannot wait on the descriptor; the sleep still holds.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    return raised();
}

}  // namespace tav

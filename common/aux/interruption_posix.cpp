#include "aux/interruption.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tav {

Interruption::Interruption() {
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

const char* signalName(int signo) noexcept {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a signal";
    }
}

}  // namespace tav

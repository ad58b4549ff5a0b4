#include "serialport/local_backend.h"
#include "serialport/local_backend_factory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>  // tcflush
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "aux/interruption.h"

namespace tav {
namespace {

// A write that makes no progress for this long means the device has stopped
// taking data; the caller hears of it instead of blocking for ever.
constexpr int kWriteStallMs = 5000;

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// What a write answers on a line whose device has gone: a hung-up terminal
// (a USB serial adapter unplugged, a pseudo-terminal's other side closed)
// fails with EIO, a removed device with ENXIO or ENODEV.
bool deviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void throwBusy(const std::string& device) {
    throw std::runtime_error("device " + device + " is busy: another program is using it");
}

// Waits for the descriptor; false on timeout. Retries when a signal
// interrupts the wait; throws InterruptedError once stop is raised, which a
// raised stop's descriptor wakes the wait for.
bool waitFor(int fd, short events, int timeout_ms, const Interruption* stop) {
    pollfd pfds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    const nfds_t count = stop ? 2 : 1;
    while (true) {
        if (stop && stop->raised()) {
            throw InterruptedError();
        }
        const int ready = ::poll(pfds, count, timeout_ms);
        if (ready > 0) {
            if (pfds[0].revents & events) {
                return true;
            }
            if (pfds[0].revents != 0) {
                throw PortGoneError("device disconnected");
            }
            continue;  // only the interruption: thrown above
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            throwErrno("poll");
        }
    }
}

}  // namespace

LocalSerialBackend::~LocalSerialBackend() {
    releaseDevice();
}

bool LocalSerialBackend::open(const LineSettings& settings, bool /*force*/) {
    close();
    settings_ = settings;
    openDevice();
    try {
        takeExclusive();
        savedTermios_ = saveTermios(fd_);
        registerOpenLine(fd_);
        enableLowLatency();
        configure();
    } catch (...) {
        close();
        throw;
    }
    // Bytes that reached the driver before we opened are not ours to read.
    ::tcflush(fd_, TCIFLUSH);
    return true;
}

void LocalSerialBackend::openDevice() {
    const int fd = ::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) {
            throwBusy(settings_.device);  // held with TIOCEXCL
        }
        throwErrno("could not open port " + settings_.device);
    }
    fd_ = fd;
}

// The flock keeps out every other run of this tool and the service, root or
// not; TIOCEXCL keeps out other programs that open the device afterwards
// (root may pass it, the lock still holds against our own).
void LocalSerialBackend::takeExclusive() {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throwBusy(settings_.device);
        }
        throwErrno("could not lock port " + settings_.device);
    }
    if (::ioctl(fd_, TIOCEXCL) != 0) {
        throwErrno("could not take port " + settings_.device + " exclusively");
    }
}

// Where the driver has no such mode (pseudo-terminals, some adapters) the
// line works as it is.
void LocalSerialBackend::enableLowLatency() {
    const std::optional<bool> current = lowLatency_.get(fd_);
    if (current && !*current) {
        lowLatencyChanged_ = lowLatency_.set(fd_, true);
    }
}

// Puts the device back as open found it and lets it go. A device that has
// vanished refuses the calls; closing still completes.
void LocalSerialBackend::releaseDevice() noexcept {
    if (fd_ < 0) {
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    if (lowLatencyChanged_) {
        lowLatency_.set(fd, false);
        lowLatencyChanged_ = false;
    }
    if (savedTermios_) {
        restoreTermios(fd, *savedTermios_);
        savedTermios_.reset();
    }
    unregisterOpenLine(fd);
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void LocalSerialBackend::configure() {
    try {
        configureRawLine(fd_, settings_.baudrate, settings_.evenParity);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "could not configure port " + settings_.device);
    }
}

void LocalSerialBackend::apply(const LineSettings& settings) {
    settings_ = settings;
    if (fd_ >= 0) {
        configure();
    }
}

bool LocalSerialBackend::write(ByteView bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && deviceGone(errno)) {
            throw PortGoneError(
                std::system_error(errno, std::generic_category(), "write failed").what());
        }
        if (n < 0 && errno != EAGAIN) {
            throwErrno("write failed");
        }
        if (!waitFor(fd_, POLLOUT, kWriteStallMs, settings_.interruption)) {
            throw std::runtime_error("write timed out: the device takes no data");
        }
    }
    return true;
}

bool LocalSerialBackend::fill() {
    if (bufferStart_ == buffer_.size()) {
        buffer_.clear();
        bufferStart_ = 0;
    }
    uint8_t block[4096];
    while (true) {
        const ssize_t got = ::read(fd_, block, sizeof block);
        if (got > 0) {
            buffer_.insert(buffer_.end(), block, block + got);
            return true;
        }
        if (got == 0) {
            throw PortGoneError("device disconnected or multiple access on port");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return false;
        }
        throwErrno("device reports readiness to read but returned no data");
    }
}

Bytes LocalSerialBackend::takeBuffered(size_t n) {
    const size_t take = std::min(n, buffer_.size() - bufferStart_);
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
    Bytes out(first, first + static_cast<std::ptrdiff_t>(take));
    bufferStart_ += take;
    return out;
}

Bytes LocalSerialBackend::read(size_t n) {
    if (settings_.interruption && settings_.interruption->raised()) {
        throw InterruptedError();
    }
    Bytes result = takeBuffered(n);
    if (result.size() == n) {
        return result;
    }
    const double deadline = monotonicSeconds() + settings_.readTimeout;
    while (result.size() < n) {
        const double left = deadline - monotonicSeconds();
        const int wait_ms = left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
        // Wait first: right after a command the answer is rarely there yet.
        if (!waitFor(fd_, POLLIN, wait_ms, settings_.interruption)) {
            break;
        }
        if (fill()) {
            const Bytes more = takeBuffered(n - result.size());
            result.insert(result.end(), more.begin(), more.end());
        }
    }
    return result;
}

size_t LocalSerialBackend::inWaiting() {
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0) {
        throwErrno("FIONREAD");
    }
    return static_cast<size_t>(count) + (buffer_.size() - bufferStart_);
}

bool LocalSerialBackend::close() {
    releaseDevice();
    buffer_.clear();
    bufferStart_ = 0;
    return true;
}

std::unique_ptr<PortBackend> makeLocalBackend() {
    return std::make_unique<LocalSerialBackend>();
}

}  // namespace tav

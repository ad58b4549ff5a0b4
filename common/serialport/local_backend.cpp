/*
 * Drives a serial device through a non-blocking descriptor, with poll() supplying the waits and
 * their time limits. open() sets up the line and discards earlier input; write() then loops until
 * the driver has taken the last byte. Input moves from the driver through fill() into buffer_, and
 * takeBuffered() hands it out from bufferStart_ onwards. read() combines the two until it has n
 * bytes or its deadline passes, and a read that runs out of time returns what it has, while device
 * errors come out as exceptions.
 */
#include "serialport/local_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace tav {
namespace {

// A write that makes no progress for this long means the device has stopped
// taking data; the caller hears of it instead of blocking for ever.
constexpr int kWriteStallMs = 5000;

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Waits for the descriptor; false on timeout. Retries when a signal
// interrupts the wait.
bool waitFor(int fd, short events, int timeout_ms) {
    pollfd pfd{fd, events, 0};
    while (true) {
        const int ready = ::poll(&pfd, 1, timeout_ms);
        if (ready > 0) {
            // The requested events are tested first, so input that arrives together with a hang-up
            // is still read before the disconnect is reported.
            if (pfd.revents & events) {
                return true;
            }
            throw std::runtime_error("device disconnected");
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
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool LocalSerialBackend::open(const LineSettings& settings, bool /*force*/) {
    close();
    settings_ = settings;
    const int fd = ::open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throwErrno("could not open port " + settings.device);
    }
    // Stored before configure(), which works on fd_, and so that close() in the handler below can
    // release it.
    fd_ = fd;
    try {
        configure();
    } catch (...) {
        close();
        throw;
    }
    // Bytes that reached the driver before we opened are not ours to read.
    ::tcflush(fd_, TCIFLUSH);
    return true;
}

void LocalSerialBackend::configure() {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        throwErrno("could not configure port " + settings_.device);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | CSTOPB | PARODD | CSIZE);
    tio.c_cflag |= CS8;
    if (settings_.evenParity) {
        tio.c_cflag |= PARENB;
    } else {
        tio.c_cflag &= ~PARENB;
    }
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With O_NONBLOCK and VMIN 1 an empty line reads as EAGAIN, never as 0.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        throwErrno("could not configure port " + settings_.device);
    }
    // Must follow tcsetattr(), which would otherwise write the speed held in tio over this one.
    setLineSpeed(fd_, settings_.baudrate);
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
        if (n < 0 && errno != EAGAIN) {
            throwErrno("write failed");
        }
        // Reached when the driver has no room (EAGAIN). The limit starts afresh with each wait, so
        // a slow transfer that keeps moving may take longer than 5000 ms in all.
        if (!waitFor(fd_, POLLOUT, kWriteStallMs)) {
            throw std::runtime_error("write timed out: the device takes no data");
        }
    }
    return true;
}

bool LocalSerialBackend::fill() {
    // Reset only once the buffer is used up; otherwise new bytes go behind the unread ones.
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
            throw std::runtime_error("device disconnected or multiple access on port");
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
    // With 10 bytes held, bufferStart_ at 4 and n = 8, take is 6 and bufferStart_ becomes 10, the
    // buffer's size, so the next fill() empties it.
    const size_t take = std::min(n, buffer_.size() - bufferStart_);
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
    Bytes out(first, first + static_cast<std::ptrdiff_t>(take));
    bufferStart_ += take;
    return out;
}

Bytes LocalSerialBackend::read(size_t n) {
    Bytes result = takeBuffered(n);
    if (result.size() == n) {
        return result;
    }
    const double deadline = monotonicSeconds() + settings_.readTimeout;
    while (result.size() < n) {
        const double left = deadline - monotonicSeconds();
        // The extra millisecond keeps a last fraction from becoming a zero wait: 0.0004 s left
        // gives 0 + 1 = 1 ms. Past the deadline the wait is 0, which still picks up input already
        // there.
        const int wait_ms = left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
        // Wait first: right after a command the answer is rarely there yet.
        if (!waitFor(fd_, POLLIN, wait_ms)) {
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
    // Bytes moved into buffer_ no longer count in FIONREAD: 3 in the driver and 2 unread here give
    // 5.
    return static_cast<size_t>(count) + (buffer_.size() - bufferStart_);
}

bool LocalSerialBackend::close() {
    if (fd_ >= 0) {
        const int fd = fd_;
        // Cleared first, so a repeated close() or the destructor cannot close a number that has
        // since been reused.
        fd_ = -1;
        ::close(fd);
    }
    buffer_.clear();
    bufferStart_ = 0;
    return true;
}

}  // namespace tav

#include "device_link.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tav::service {
namespace asio = boost::asio;

namespace {

// Reads of the service never go through the backend's own timed reads.
constexpr double kUnusedReadTimeout = 0.05;
// Start, eight data bits, stop; one more with even parity.
constexpr int kBitsPerByte = 10;
// A close waits for the driver's queue to empty: looking this often, for
// the queue's time on the wire and this margin, and never longer than a
// client waits for the answer to its close.
constexpr auto kDrainPoll = std::chrono::milliseconds(2);
constexpr auto kDrainMargin = std::chrono::milliseconds(200);
constexpr auto kLongestDrain = std::chrono::milliseconds(1500);

int duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        throw std::runtime_error(std::string("cannot duplicate the device: ") +
                                 std::strerror(errno));
    }
    return copy;
}

}  // namespace

DeviceLink::DeviceLink(asio::any_io_executor executor, const std::string& device, dev_t number,
                       int baudrate, bool evenParity)
    : device_(device),
      number_(number),
      baudrate_(baudrate),
      evenParity_(evenParity),
      descriptor_(executor),
      deadline_(executor) {
    line_.open(LineSettings{device, baudrate, evenParity, kUnusedReadTimeout}, false);
    struct stat opened {};
    if (::fstat(line_.nativeHandle(), &opened) != 0 || opened.st_rdev != number) {
        line_.close();
        throw std::runtime_error("the device changed while it was opened");
    }
    // The backend keeps its descriptor (and with it the lock and the saved
    // line settings); the loop works on a second one for the same open file.
    descriptor_.assign(duplicate(line_.nativeHandle()));
}

DeviceLink::~DeviceLink() {
    close();
}

void DeviceLink::close() {
    closeDescriptor(true);
}

void DeviceLink::closeDescriptor(bool discardOutput) {
    boost::system::error_code ignored;
    deadline_.cancel();
    if (descriptor_.is_open()) {
        descriptor_.cancel(ignored);
        // Output still queued would make the close wait for the line to
        // drain it, for as long as the driver's closing wait: the event loop
        // must not. Input nobody will read goes either way.
        ::tcflush(descriptor_.native_handle(), discardOutput ? TCIOFLUSH : TCIFLUSH);
        descriptor_.close(ignored);
    }
    line_.close();
}

asio::awaitable<void> DeviceLink::drainThenClose() {
    const auto self = shared_from_this();
    if (descriptor_.is_open()) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::min(timeOnTheWire(queuedOutput()) + kDrainMargin, kLongestDrain);
        asio::steady_timer pause(descriptor_.get_executor());
        while (descriptor_.is_open() && queuedOutput() > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            pause.expires_after(kDrainPoll);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
    closeDescriptor(!descriptor_.is_open() || queuedOutput() > 0);
}

size_t DeviceLink::queuedOutput() {
    int queued = 0;
    if (!descriptor_.is_open() || ::ioctl(descriptor_.native_handle(), TIOCOUTQ, &queued) != 0) {
        return 0;
    }
    return queued > 0 ? static_cast<size_t>(queued) : 0;
}

asio::awaitable<std::pair<boost::system::error_code, size_t>> DeviceLink::readSome(
    std::span<uint8_t> into) {
    auto [ec, size] = co_await descriptor_.async_read_some(asio::buffer(into.data(), into.size()),
                                                           asio::as_tuple(asio::use_awaitable));
    if (!ec && size == 0) {
        ec = asio::error::eof;
    }
    co_return std::pair{ec, size};
}

asio::awaitable<boost::system::error_code> DeviceLink::write(ByteView bytes,
                                                             std::chrono::milliseconds slack) {
    const unsigned attempt = ++writes_;
    late_ = false;
    deadline_.expires_after(timeOnTheWire(bytes.size()) + slack);
    // Cancelling the descriptor ends a read as well; the reader takes that
    // for what it is and reads again.
    deadline_.async_wait([weak = weak_from_this(), attempt](boost::system::error_code ec) {
        const auto self = weak.lock();
        if (!ec && self && self->writes_ == attempt) {
            self->late_ = true;
            boost::system::error_code ignored;
            self->descriptor_.cancel(ignored);
        }
    });
    auto [ec, size] = co_await asio::async_write(
        descriptor_, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    deadline_.cancel();
    if (late_) {
        co_return asio::error::timed_out;
    }
    co_return ec;
}

std::chrono::milliseconds DeviceLink::timeOnTheWire(size_t bytes) const {
    const int bits = kBitsPerByte + (evenParity_ ? 1 : 0);
    return std::chrono::milliseconds(static_cast<int64_t>(bytes) * bits * 1000 / baudrate_ + 1);
}

}  // namespace tav::service

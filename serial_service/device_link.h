// A serial device the service holds open for one client. The line is set up
// (and put back on close) by the same code the tool uses for its local
// ports; reads and writes are asynchronous on the service's event loop, so
// a slow or stuck device holds up no one but its own client.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "aux/bytes.h"
#include "serialport/local_backend.h"

namespace tav::service {

class DeviceLink : public std::enable_shared_from_this<DeviceLink> {
  public:
    // Lives in a shared_ptr: a write's deadline may fire after its end.
    // Opens the device and checks that it is still the one with this device
    // number (a name can change between the check and the open). Throws
    // std::exception when it cannot be opened or is another device.
    DeviceLink(boost::asio::any_io_executor executor, const std::string& device, dev_t number,
               int baudrate, bool evenParity);
    // Closes the device.
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Some bytes the device received, at least one; an error when the
    // device failed or was closed. A read may also end with
    // operation_aborted while the device stays open (a write's deadline
    // passed); the caller reads again.
    boost::asio::awaitable<std::pair<boost::system::error_code, size_t>> readSome(
        std::span<uint8_t> into);
    // Hands every byte to the device; fails with timed_out once the bytes'
    // time on the wire plus slack has passed (some may have gone out).
    boost::asio::awaitable<boost::system::error_code> write(ByteView bytes,
                                                            std::chrono::milliseconds slack);

    // Discards what the driver still holds and closes the device; pending
    // operations end with an error. Safe to call twice.
    void close();
    // Lets the bytes the driver still holds go out, as a local port's close
    // does, for at most their time on the wire and a margin (a line held by
    // flow control is not waited for), then closes.
    boost::asio::awaitable<void> drainThenClose();
    bool isOpen() const { return descriptor_.is_open(); }

    const std::string& device() const { return device_; }
    dev_t number() const { return number_; }

  private:
    std::chrono::milliseconds timeOnTheWire(size_t bytes) const;
    // Bytes written and not yet sent by the driver.
    size_t queuedOutput();
    void closeDescriptor(bool discardOutput);

    std::string device_;
    dev_t number_;
    int baudrate_;
    bool evenParity_;
    LocalSerialBackend line_;
    boost::asio::posix::stream_descriptor descriptor_;
    boost::asio::steady_timer deadline_;
    unsigned writes_ = 0;  // which write the deadline belongs to
    bool late_ = false;    // the current write's deadline passed
};

}  // namespace tav::service

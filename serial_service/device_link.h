// A serial device the service holds open for one client, with a relay
// thread that hands whatever the device receives to a callback.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "aux/bytes.h"
#include "serialport/local_backend.h"

namespace tav::service {

class DeviceLink {
  public:
    // Called on the relay thread with each chunk of received bytes, in order.
    using InputHandler = std::function<void(Bytes)>;
    // Called once on the relay thread when the device fails to read.
    using FailureHandler = std::function<void(std::string)>;

    // Opens the device; throws std::exception when it cannot be opened.
    DeviceLink(const std::string& device, int baudrate, bool evenParity, InputHandler onInput,
               FailureHandler onFailure);
    // Stops the relay (within one read wait) and closes the device.
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Throws std::exception when the device takes no data.
    void write(ByteView bytes);
    const std::string& device() const { return device_; }

  private:
    void relay();

    std::string device_;
    LocalSerialBackend line_;
    InputHandler onInput_;
    FailureHandler onFailure_;
    std::atomic<bool> stop_{false};
    std::thread relay_;
};

}  // namespace tav::service

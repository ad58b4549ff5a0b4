// A serial device (or pseudo-terminal) of this machine, through termios:
// raw 8-bit line, no flow control, no echo, reads bounded by a timeout.
#pragma once

#include "serialport/backend.h"

namespace tav {

class LocalSerialBackend final : public PortBackend {
  public:
    LocalSerialBackend() = default;
    ~LocalSerialBackend() override;
    LocalSerialBackend(const LocalSerialBackend&) = delete;
    LocalSerialBackend& operator=(const LocalSerialBackend&) = delete;

    bool open(const LineSettings& settings, bool force) override;
    bool connected() const override { return fd_ >= 0; }
    bool write(ByteView bytes) override;
    Bytes read(size_t n) override;
    size_t inWaiting() override;
    bool close() override;
    void apply(const LineSettings& settings) override;

  private:
    void configure();
    // Moves whatever the driver holds into buffer_; false when nothing came.
    bool fill();
    Bytes takeBuffered(size_t n);

    int fd_ = -1;
    LineSettings settings_;
    // Received and not yet handed out. Reading the driver in blocks instead of
    // byte by byte saves two system calls per byte of an event read one byte
    // at a time; the bytes still come out in arrival order, none held back.
    Bytes buffer_;
    size_t bufferStart_ = 0;
};

// Sets any speed, standard or not, on an open descriptor. Throws on failure.
void setLineSpeed(int fd, int baudrate);

}  // namespace tav

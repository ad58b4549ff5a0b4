// A serial device (or pseudo-terminal) of this machine, through termios:
// raw 8-bit line, no flow control, no echo, reads bounded by a timeout.
//
// The device is held exclusively while open (an advisory flock, which also
// keeps out a second tool run as root, and TIOCEXCL against other programs);
// a device held elsewhere fails to open at once. Closing puts back the
// termios setup and the driver's low-latency flag found at open.
#pragma once

#include "serialport/backend.h"
#include "serialport/line_state.h"

namespace tav {

class LocalSerialBackend final : public PortBackend {
  public:
    explicit LocalSerialBackend(LowLatencyControl& lowLatency = driverLowLatency())
        : lowLatency_(lowLatency) {}
    ~LocalSerialBackend() override;
    LocalSerialBackend(const LocalSerialBackend&) = delete;
    LocalSerialBackend& operator=(const LocalSerialBackend&) = delete;

    bool open(const LineSettings& settings, bool force) override;
    bool connected() const override { return fd_ >= 0; }
    // The open descriptor (-1 when closed), for callers that run their own
    // asynchronous I/O on the line this backend set up and still own.
    int nativeHandle() const { return fd_; }
    bool write(ByteView bytes) override;
    Bytes read(size_t n) override;
    size_t inWaiting() override;
    bool close() override;
    void apply(const LineSettings& settings) override;

  private:
    void openDevice();
    void takeExclusive();
    void enableLowLatency();
    void releaseDevice() noexcept;
    void configure();
    // Moves whatever the driver holds into buffer_; false when nothing came.
    bool fill();
    Bytes takeBuffered(size_t n);

    LowLatencyControl& lowLatency_;
    int fd_ = -1;
    LineSettings settings_;
    SavedTermiosPtr savedTermios_;
    bool lowLatencyChanged_ = false;
    // Received and not yet handed out. Reading the driver in blocks instead of
    // byte by byte saves two system calls per byte of an event read one byte
    // at a time; the bytes still come out in arrival order, none held back.
    Bytes buffer_;
    size_t bufferStart_ = 0;
};

// Sets any speed, standard or not, on an open descriptor. Throws on failure.
void setLineSpeed(int fd, int baudrate);
// Raw 8-bit line, no flow control, parity none or even, at any speed.
// Throws std::system_error on failure.
void configureRawLine(int fd, int baudrate, bool evenParity);

}  // namespace tav

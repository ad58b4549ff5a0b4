// A COM port of this Windows machine through the Win32 communications API:
// 8 data bits, one stop bit, parity none or even (the 9-bit emulation), no
// flow control, any integer speed the driver takes; reads bounded by a
// timeout.
//
// The port is opened with share mode 0, so while it is open no other program
// can open it, and a port held elsewhere fails to open at once with the same
// "is busy" text as on Linux. A named mutex per port also keeps two runs of
// the tool apart where the driver does not (Wine). Opening drops input that
// arrived before it; closing puts back the DCB and the timeouts found at open
// (those the driver could report).
//
// Low latency is the driver's business on Windows: FTDI's latency timer, for
// one, is a setting of its driver (Device Manager, Port Settings, Advanced),
// which the generic API cannot reach; the tool leaves it as it is.
#pragma once

#include <memory>

#include "serialport/backend.h"

namespace tav {

class ComPortBackend final : public PortBackend {
  public:
    ComPortBackend();
    ~ComPortBackend() override;
    ComPortBackend(const ComPortBackend&) = delete;
    ComPortBackend& operator=(const ComPortBackend&) = delete;

    // settings.device: "COM3", "com3" or "\\.\COM12" (see com_port_name.h),
    // or any other Win32 device path, used as given.
    bool open(const LineSettings& settings, bool force) override;
    bool connected() const override;
    bool write(ByteView bytes) override;
    // Returns as soon as n bytes have come, or with what came once the read
    // timeout has passed. Ends early with InterruptedError once the
    // interruption is raised (it is looked at every few tens of ms).
    Bytes read(size_t n) override;
    size_t inWaiting() override;
    bool close() override;
    void apply(const LineSettings& settings) override;

  private:
    struct Device;  // the handle and the saved setup, kept out of this header with <windows.h>

    void configure();
    // Moves what the driver holds into buffer_, or else waits up to wait_ms
    // for `wanted` bytes; false when nothing came.
    bool fill(size_t wanted, unsigned wait_ms);
    size_t queuedInDriver();
    Bytes takeBuffered(size_t n);

    std::unique_ptr<Device> device_;
    LineSettings settings_;
    // Received and not yet handed out: the driver is read in blocks, and an
    // event read one byte at a time is served from here.
    Bytes buffer_;
    size_t bufferStart_ = 0;
};

}  // namespace tav

// What a Port drives: a local serial device, a device behind a remote
// serial-port service, or a scripted stand-in in tests. Backends report
// failures by throwing std::exception; Port turns them into its log lines,
// exceptions or failure results.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "aux/bytes.h"

namespace tav {

class Interruption;

// Thrown by a backend whose device has gone (unplugged, its driver removed,
// lost at the service that relayed it), in the backend's own words: every
// later operation fails until the line is opened again.
class PortGoneError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct LineSettings {
    std::string device;
    int baudrate = 115200;
    bool evenParity = false;   // the 9-bit emulation
    double readTimeout = 1.0;  // how long one read may wait, in seconds
    // Ends waits early (they throw InterruptedError) once raised; may be null.
    const Interruption* interruption = nullptr;
};

class PortBackend {
  public:
    virtual ~PortBackend() = default;

    // Opens the line. False means the far side declined without an error
    // (a remote service answering "not done"); errors throw.
    virtual bool open(const LineSettings& settings, bool force) = 0;
    // Whether the line is usable now (a remote connection may have gone).
    virtual bool connected() const = 0;
    // Writes every byte; false when the far side reports the write not done.
    virtual bool write(ByteView bytes) = 0;
    // Up to n bytes within the read timeout; a remote line gives exactly n or
    // none. May return fewer, including none.
    virtual Bytes read(size_t n) = 0;
    virtual size_t inWaiting() = 0;
    // Closes the line. Returns false when there was nothing to close and the
    // port should stay quiet about it.
    virtual bool close() = 0;
    // Speed, parity or read timeout changed; an open line takes them at once.
    virtual void apply(const LineSettings& settings) = 0;
    // Why the last open returned false, in words, when the backend knows
    // (a remote service that could not be reached or refused the device);
    // empty otherwise.
    virtual std::string lastFailure() const { return {}; }
};

}  // namespace tav

/*
 * Puts one error policy over a PortBackend, which does the actual I/O on this machine or through a
 * remote host. Write, Read and inWaiting check isOpened() first, then call the backend and turn
 * its exceptions into a TAVSerialPortException or an empty result (false, no bytes, 0), depending
 * on _raise_exception. Interruptions, lost devices and other failures take separate routes through
 * interrupted(), failGone() and fail(). The setters change a field and hand the backend a fresh
 * LineSettings built from the fields, so the two stay in step.
 */
#include "serialport/port.h"

#include <exception>

#include "aux/exceptions.h"
#include "aux/interruption.h"
#include "log/logging.h"
#include "serialport/local_backend_factory.h"
#include "serialport/port_naming.h"
#include "serialport/remote_backend.h"

namespace tav {
namespace {

std::string nameText(const std::optional<std::string>& name) {
    return name.value_or("None");
}

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> Port::_extractWebSerialAddr(
    std::string_view portname) {
    return resolvePortName(portname);
}

Port::Port(std::string_view portname, int baudrate, bool bEmulate9b, bool bRaiseEx)
    : _baudrate(baudrate), _raise_exception(bRaiseEx), _b9b(bEmulate9b) {
    std::tie(_dev_name, _host) = _extractWebSerialAddr(portname);
    log::debug("Port: Init serial:" + nameText(_dev_name) + " baud:" + std::to_string(baudrate));
    if (_host) {
        _backend = makeRemoteBackend(*_host, *this);
    } else {
        _backend = makeLocalBackend();
    }
}

Port::Port(std::unique_ptr<PortBackend> backend, std::optional<std::string> dev_name, int baudrate,
           bool bRaiseEx)
    : _dev_name(std::move(dev_name)),
      _baudrate(baudrate),
      _raise_exception(bRaiseEx),
      _backend(std::move(backend)) {
    // Logs the member, because the parameter dev_name has already been moved from.
    log::debug("Port: Init serial:" + nameText(_dev_name) + " baud:" + std::to_string(baudrate));
}

Port::~Port() {
    // Stops Close() from turning a backend failure into an exception of its own during
    // destruction.
    _raise_exception = false;
    try {
        Close(true);
    } catch (...) {
        // A destructor must not throw; Close has nothing more to tell here.
    }
}

LineSettings Port::lineSettings() const {
    return LineSettings{_dev_name.value_or(""), _baudrate, _b9b, _driver_timeout, _interruption};
}

// Here what is the detailed reason, remembered and reported, while raised is the short text of the
// exception. With _raise_exception off this returns, and the caller must supply its own failure
// value.
void Port::fail(std::string_view operation, std::string_view what, std::string_view raised) {
    _last_failure = what;
    tavProcessException(operation, what);
    if (_raise_exception) {
        throw TAVSerialPortException(std::string(raised));
    }
}

void Port::failGone(std::string_view operation, const PortGoneError& gone,
                    std::string_view raised) {
    const std::string why = failureText(gone);
    // Runs before fail(), which may throw and would then skip the handler.
    if (_gone_handler)
        _gone_handler(why);
    fail(operation, why, raised);
}

// Leaves _last_failure alone and logs at info level: a requested stop is not treated as a device
// failure.
void Port::interrupted(std::string_view operation, std::string_view raised) {
    log::info(std::string(operation) + "(" + nameText(_dev_name) + "): interrupted");
    if (_raise_exception) {
        throw TAVSerialPortException(std::string(raised));
    }
}

// Only the pointer is kept, here and in the settings passed on, so the object must outlive its use
// or be replaced first. Null means no interruption is checked.
void Port::setInterruption(const Interruption* stop) {
    _interruption = stop;
    _backend->apply(lineSettings());
}

bool Port::Open(bool bForce) {
    _port_opened = false;
    _last_failure.clear();
    // This path returns false without throwing, whatever _raise_exception says, so callers have to
    // look at the result.
    if (!_dev_name) {
        // An alias (vidpid:, uuid:, #INDEX) that matched no port at creation.
        _last_failure =
            "no serial port matches this name; tav_ports lists the ports and their USB "
            "identities";
        return false;
    }
    try {
        _port_opened = _backend->open(lineSettings(), bForce);
        if (!_port_opened) {
            _last_failure = _backend->lastFailure();
            Close(true);
        }
    } catch (const std::exception& e) {
        _port_opened = false;
        try {
            _backend->close();
        } catch (...) {
            // Already failing; the open error is the one to report.
        }
        fail("Port.Open", failureText(e), "Can't open port");
    }
    return _port_opened;
}

bool Port::isOpened() const {
    // Both must hold: _port_opened records the outcome of Open(), while connected() lets the
    // backend report that it no longer has the line.
    return _port_opened && _backend->connected();
}

bool Port::Write(ByteView buf) {
    if (!isOpened()) {
        if (_raise_exception)
            throw TAVSerialPortException("Port is not open");
        return false;
    }
    // Checked before the backend is called, so no bytes go out once a stop has been raised.
    if (_interruption && _interruption->raised()) {
        interrupted("SerialPort.Write", "Write");
        return false;
    }
    try {
        // Tested first to avoid building the hex text when nothing would log it.
        if (log::enabled(log::INFO)) {
            log::info("SerialPort.Write(" + nameText(_dev_name) + "):" + splitHexBuff(buf));
        }
        return _backend->write(buf);
    } catch (const InterruptedError&) {
        // Handlers are tried in order, so the general std::exception one must stay last. An
        // exception thrown from inside a handler leaves Write at once, without passing through the
        // ones below.
        interrupted("SerialPort.Write", "Write");
        return false;
    } catch (const PortGoneError& e) {
        failGone("Port.Write", e, "Write");
        return false;
    } catch (const std::exception& e) {
        fail("Port.Write", failureText(e), "Write");
        return false;
    }
}

Bytes Port::Read(size_t size) {
    if (!isOpened()) {
        if (_raise_exception)
            throw TAVSerialPortException("Port is not open");
        return {};
    }
    try {
        // A size of 0 skips the backend, so it returns at once and reports neither a raised stop
        // nor a lost device.
        Bytes result = size == 0 ? Bytes{} : _backend->read(size);
        if (log::enabled(log::INFO)) {
            log::info("SerialPort.Read(" + nameText(_dev_name) + "):" + splitHexBuff(result));
        }
        return result;
    } catch (const InterruptedError&) {
        interrupted("SerialPort.Read", "Read");
        return {};
    } catch (const PortGoneError& e) {
        failGone("Port.Read", e, "Read");
        return {};
    } catch (const std::exception& e) {
        fail("Port.Read", failureText(e), "Read");
        return {};
    }
}

size_t Port::inWaiting() {
    if (!isOpened()) {
        if (_raise_exception)
            throw TAVSerialPortException("Port is not open");
        return 0;
    }
    try {
        return _backend->inWaiting();
    } catch (const PortGoneError& e) {
        failGone("Port.inWaiting", e, "inWaiting");
        return 0;
    } catch (const std::exception& e) {
        fail("Port.inWaiting", failureText(e), "inWaiting");
        return 0;
    }
}

void Port::Close(bool b_silent) {
    try {
        const bool closed_something = _backend->close();
        _port_opened = false;
        if (closed_something && !b_silent) {
            log::info("Port " + nameText(_dev_name) + " has been closed!");
        }
    } catch (const std::exception& e) {
        // Marked closed even though the backend failed, so later calls stop at isOpened().
        _port_opened = false;
        if (!b_silent) {
            tavProcessException("Port.Close", failureText(e));
        }
        // b_silent suppresses the report but not this exception, which depends on _raise_exception
        // alone.
        if (_raise_exception) {
            throw TAVSerialPortException("Close");
        }
    }
}

void Port::setBaudrate(int baud) {
    // Set before apply(), since lineSettings() reads the field.
    _baudrate = baud;
    _backend->apply(lineSettings());
}

void Port::set9bMode(bool mode) {
    _b9b = mode;
    _backend->apply(lineSettings());
}

void Port::setReadTimeout(double val) {
    _timeout = val;
    // This is the value lineSettings() passes to the backend; changing _timeout alone would not
    // affect reads there.
    _driver_timeout = val;
    _backend->apply(lineSettings());
}

}  // namespace tav

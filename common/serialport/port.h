// Port: the one object through which the tool talks to a serial line, local
// or on a remote serial-port service ("device@host"). One caller thread at a
// time. Failures are logged as "***Exception Port.<op>:<text>"; with the
// raise-on-failure flag set they also throw TAVSerialPortException, else the
// operation returns its failure value (false, empty, 0).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "aux/bytes.h"
#include "serialport/backend.h"
#include "serialport/port_naming.h"

namespace tav {

class Port {
  public:
    static constexpr int DEFAULT_BAUDRATE = 115200;
    static constexpr double DRIVER_READ_TIMEOUT = 1.0;  // a new local line's read wait
    static constexpr double READ_TIMEOUT = 3.0;         // _timeout; a remote read's wait
    static constexpr double RESPONSE_TIMEOUT = 2.0;     // a remote request's wait

    // Splits "device[@host]", resolves an alias in the device part and picks
    // the backend. Throws std::invalid_argument when an index or vid/pid in
    // the name is not a number.
    explicit Port(std::string_view portname, int baudrate = DEFAULT_BAUDRATE,
                  bool bEmulate9b = false, bool bRaiseEx = false);
    // A port over a given backend (tests, tools); dev_name none acts as an
    // alias that matched no port.
    Port(std::unique_ptr<PortBackend> backend, std::optional<std::string> dev_name,
         int baudrate = DEFAULT_BAUDRATE, bool bRaiseEx = false);
    // Closes silently; never throws.
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool Open(bool bForce = false);
    bool isOpened() const;
    bool Write(ByteView buf);
    // Local: up to size bytes within the read timeout; remote: size or none.
    Bytes Read(size_t size);
    size_t inWaiting();
    void Close(bool b_silent = false);
    // Why the last failed operation failed, in words that stand alone: the
    // text of its "***Exception" line, or why an Open that returned false
    // did not open when the backend can tell (a remote service that could
    // not be reached or refused the device). Empty when nothing failed since
    // the last Open began.
    const std::string& lastFailure() const { return _last_failure; }

    void setBaudrate(int baud);
    void set9bMode(bool mode);
    void setReadTimeout(double val);
    double getReadTimeout() const { return _timeout; }
    void setNetworkResponseTimeout(double resp_timeout) { _resp_timeout = resp_timeout; }
    double networkResponseTimeout() const { return _resp_timeout; }
    void NOS() { _forced_fast = true; }

    // Once stop is raised, waits end at once and nothing more is written:
    // Write and Read fail as the link failing would, logged at INFO as
    // interrupted rather than as an exception. May be null; not owned.
    void setInterruption(const Interruption* stop);
    const Interruption* interruption() const { return _interruption; }

    // Called, besides the usual failure, each time an operation fails
    // because the port's device has gone (unplugged), with the backend's
    // words for it; the flows end with that reason. May be empty.
    void onDeviceGone(std::function<void(const std::string& why)> handler) {
        _gone_handler = std::move(handler);
    }

    void setRaiseException(bool raise) { _raise_exception = raise; }
    bool raiseException() const { return _raise_exception; }
    const std::optional<std::string>& devName() const { return _dev_name; }
    const std::optional<std::string>& host() const { return _host; }
    int baudrate() const { return _baudrate; }

    // "dev@host@..." gives (dev, host); without '@' the host is none. The
    // device part passes through alias resolution.
    static std::pair<std::optional<std::string>, std::optional<std::string>> _extractWebSerialAddr(
        std::string_view portname);

    // Port naming and discovery; serialport/port_naming.h has the details
    // and the forms that take a PortSource.
    static PortList portList(const std::optional<std::string>& host = std::nullopt,
                             std::optional<int64_t> vidpid_filter = std::nullopt);
    static std::optional<std::string> portNameFromAlias(
        std::string_view alias, const std::optional<std::string>& host = std::nullopt);
    static std::vector<std::string> portListByUUID(
        std::string_view uuid, const std::optional<std::string>& host = std::nullopt);
    static std::optional<std::string> _portNameByUUID(
        std::string_view pn_or_uuid, const std::optional<std::string>& host = std::nullopt);
    static std::optional<std::string> portByUUID(
        std::string_view uuid, const std::optional<std::string>& host = std::nullopt);
    static std::optional<PortEntry> portMetadata(std::string_view porturl);

  private:
    LineSettings lineSettings() const;
    void fail(std::string_view operation, std::string_view what, std::string_view raised);
    // fail() for a backend whose device has gone.
    void failGone(std::string_view operation, const PortGoneError& gone, std::string_view raised);
    // The failure of an operation that an interruption ended.
    void interrupted(std::string_view operation, std::string_view raised);

    std::optional<std::string> _dev_name;
    std::optional<std::string> _host;
    int _baudrate = DEFAULT_BAUDRATE;
    double _resp_timeout = RESPONSE_TIMEOUT;
    bool _raise_exception = false;
    bool _b9b = false;
    double _timeout = READ_TIMEOUT;
    double _driver_timeout = DRIVER_READ_TIMEOUT;
    bool _forced_fast = false;
    bool _port_opened = false;
    std::string _last_failure;
    const Interruption* _interruption = nullptr;
    std::function<void(const std::string& why)> _gone_handler;
    std::unique_ptr<PortBackend> _backend;
};

}  // namespace tav

// What the service tells the service manager that started it, in systemd's
// notify protocol (sd_notify(3), without libsystemd): one datagram of
// "KEY=VALUE" lines at a time, sent to the unix socket that NOTIFY_SOCKET
// names. The service says READY=1 once it serves, WATCHDOG=1 from its event
// loop while that loop runs, and STOPPING=1 on its way out; a manager that
// set WATCHDOG_USEC kills a service whose pings stop. Without NOTIFY_SOCKET
// nobody is told anything.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tav::service {

// Where the notifications go: a socket file, or a name in the abstract
// namespace (written "@NAME" in NOTIFY_SOCKET).
struct NotifyAddress {
    std::string name;  // the path, or the abstract name without its '@'
    bool abstract = false;
};

struct NotifyAddressResult {
    std::optional<NotifyAddress> address;
    std::string error;  // why there is none
};

// NOTIFY_SOCKET's value as an address: an absolute path, or '@' and a name.
// An empty value, any other form, or one too long for a unix socket address
// is an error.
NotifyAddressResult parseNotifySocket(std::string_view value);

struct WatchdogResult {
    // How often to ping; none when nobody watches this process.
    std::optional<std::chrono::microseconds> interval;
    std::string error;  // why a value that was set cannot be used
};

// The ping interval for WATCHDOG_USEC (half of it, as sd_watchdog_enabled(3)
// advises), given the values of WATCHDOG_USEC and WATCHDOG_PID (none: not
// set) and this process's id: a WATCHDOG_PID of another process means that
// the watchdog is that process's, not this one's.
WatchdogResult watchdogInterval(std::optional<std::string_view> usec,
                                std::optional<std::string_view> pid, pid_t self);

// Sends datagrams to one address from a socket of its own, opened at the
// first send. Never blocks: a manager that does not read loses the message.
class NotifySocket {
  public:
    explicit NotifySocket(NotifyAddress address);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // Empty when sent, else what failed.
    std::string send(std::string_view message);

  private:
    NotifyAddress address_;
    int fd_ = -1;
};

// The service's notifications. A failure to send is logged the first time,
// and never stops the service. Used from one thread at a time.
class ServiceNotifier {
  public:
    // Reads an environment variable; null when it is not set.
    using Lookup = std::function<const char*(const char*)>;

    // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID (looked up in the
    // process's environment unless lookup is given): none without
    // NOTIFY_SOCKET. A value that cannot be used is logged; without a usable
    // NOTIFY_SOCKET there is no notifier, without a usable watchdog value
    // no watchdog.
    static std::unique_ptr<ServiceNotifier> fromEnvironment(const Lookup& lookup = {},
                                                            pid_t self = -1);

    ServiceNotifier(NotifyAddress address,
                    std::optional<std::chrono::microseconds> watchdogInterval);

    // None when no watchdog expects pings.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return interval_; }

    // READY=1, with the status line.
    void ready(std::string_view status);
    // WATCHDOG=1; the status line too when it differs from the last one sent.
    void watchdog(std::string_view status);
    void stopping();

  private:
    // True when sent.
    bool send(const std::string& message);

    NotifySocket socket_;
    std::string where_;  // for the log
    std::optional<std::chrono::microseconds> interval_;
    std::string status_;  // the last one the manager was told
    bool failureLogged_ = false;
};

}  // namespace tav::service

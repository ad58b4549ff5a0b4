/*
 * Builds the service's notifier from the environment and reports the service's start, life and end
 * to the service manager. The notify address is parsed first, since without it there is nobody to
 * ping; only then are the watchdog values read. Every message goes through one sender that reports
 * success, and the last status sent is remembered so that later pings can leave it out.
 */
#include "service_notify.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "log/logging.h"
#include "log/peer_text.h"

namespace tav::service {

namespace {

// A WATCHDOG_USEC of a microsecond or two would spin the loop; a huge one
// would overflow the timer's clock. Pinging more often than asked is
// harmless.
constexpr std::chrono::microseconds kShortestPing = std::chrono::milliseconds(1);
constexpr std::chrono::microseconds kLongestPing = std::chrono::hours(1);

// Decimal digits only, as systemd writes them: no sign, no blanks.
template <typename Number>
std::optional<Number> parseDecimal(std::string_view text) {
    Number value{};
    // from_chars takes a minus sign for signed types, so a process id of "-5" is turned away by
    // its first character.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over, as in "30s", and a number too big for the type both count as no number.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A variable set to nothing still yields a value, the empty text; only an unset one gives none.
// The view points at the variable's own memory.
std::optional<std::string_view> valueOf(const ServiceNotifier::Lookup& lookup, const char* name) {
    const char* value = lookup ? lookup(name) : std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

WatchdogResult watchdogInterval(std::optional<std::string_view> usec,
                                std::optional<std::string_view> pid, pid_t self) {
    if (!usec)
        return {};
    const auto period = parseDecimal<uint64_t>(*usec);
    if (!period || *period == 0)
        return {std::nullopt, "WATCHDOG_USEC=" + log::peerText(*usec) +
                                  " is not a positive number of microseconds"};
    if (pid) {
        const auto watched = parseDecimal<int64_t>(*pid);
        if (!watched || *watched == 0)
            return {std::nullopt, "WATCHDOG_PID=" + log::peerText(*pid) + " is not a process id"};
        if (*watched != self)
            return {};
    }
    // Compared as a plain count before the conversion, so a huge period never reaches the signed
    // chrono type. WATCHDOG_USEC=30000000 gives a ping every 15 seconds; 1 gives half = 0, raised
    // to 1 ms; two hours or more give one hour.
    const uint64_t half = *period / 2;
    if (half >= static_cast<uint64_t>(kLongestPing.count()))
        return {kLongestPing, ""};
    return {std::max(std::chrono::microseconds(half), kShortestPing), ""};
}

std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment(const Lookup& lookup,
                                                                  pid_t self) {
    const auto socket = valueOf(lookup, "NOTIFY_SOCKET");
    if (!socket)
        return nullptr;
    NotifyAddressResult address = parseNotifySocket(*socket);
    if (!address.address) {
        log::error(address.error + "; the service manager is not told that the service runs");
        return nullptr;
    }
    const WatchdogResult watchdog =
        service::watchdogInterval(valueOf(lookup, "WATCHDOG_USEC"), valueOf(lookup, "WATCHDOG_PID"),
                                  self < 0 ? ::getpid() : self);
    if (!watchdog.error.empty())
        log::error(watchdog.error + "; the service does not ping the watchdog");
    return std::make_unique<ServiceNotifier>(std::move(*address.address), watchdog.interval);
}

ServiceNotifier::ServiceNotifier(NotifyAddress address,
                                 std::optional<std::chrono::microseconds> watchdogInterval)
    : socket_(address),
      where_((address.abstract ? "@" : "") + log::peerText(address.name)),
      interval_(watchdogInterval) {}

void ServiceNotifier::ready(std::string_view status) {
    if (send("READY=1\nSTATUS=" + std::string(status)))
        status_ = status;
}

void ServiceNotifier::watchdog(std::string_view status) {
    if (status == status_) {
        send("WATCHDOG=1");
    } else if (send("WATCHDOG=1\nSTATUS=" + std::string(status))) {
        // Kept only after a successful send, so a new status that was lost still differs from
        // status_ and goes out with the next ping.
        status_ = status;
    }
}

void ServiceNotifier::stopping() {
    send("STOPPING=1\nSTATUS=stopping");
}

bool ServiceNotifier::send(const std::string& message) {
    const std::string error = socket_.send(message);
    if (error.empty())
        return true;
    // The flag is never cleared, so a notifier logs one failure in its lifetime, even if sends
    // succeed in between.
    if (!failureLogged_) {
        failureLogged_ = true;
        log::error("could not notify the service manager at " + where_ + ": " + error +
                   " (later failures are not logged)");
    }
    return false;
}

}  // namespace tav::service

/*
 * Works out which serial devices may be handed out and turns a client's name into a device number.
 * Both public queries rest on offered(), which gathers the port source's USB ports and the allowed
 * names, then drops whatever is not a character device, is a console or repeats a number.
 * offeredPorts() keeps that result for a short while, whereas choose() rebuilds it on each call
 * and compares numbers.
 */
#include "device_access.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tav::service {
namespace {

// Linux device numbers: /dev/tty and /dev/console are 5:0 and 5:1, the
// virtual terminals tty0 to tty63 are 4:0 to 4:63 (ttyS* start at 4:64).
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kTtyMajor = 4;
constexpr unsigned kVirtualTerminals = 64;

bool hasUsbIdentity(const PortEntry& entry) {
    return entryVidPid(entry).value_or(0) != 0;
}

PortEntry ownEntry(const std::string& device) {
    PortEntry entry = PortEntry::object();
    entry["vid"] = 0;
    entry["pid"] = 0;
    entry["uuid"] = "-";
    entry["name"] = device;
    entry["description"] = "allowed by the service";
    return entry;
}

}  // namespace

DeviceIdentity identifyDevice(const std::string& path) {
    struct stat info {};
    // stat follows symlinks, so a link yields its target's number. Any failure, a directory that
    // may not be searched as well as a missing path, counts as not existing.
    if (::stat(path.c_str(), &info) != 0) {
        return {std::nullopt, false, std::strerror(errno)};
    }
    if (!S_ISCHR(info.st_mode)) {
        return {std::nullopt, true, "not a character device"};
    }
    return {info.st_rdev, true, {}};
}

bool isConsoleDevice(dev_t number) {
    const unsigned major_number = major(number);
    const unsigned minor_number = minor(number);
    // 4:63 is still a virtual terminal, while 4:64, the first ttyS port, gives false.
    return (major_number == kTtyAuxMajor && minor_number <= 1) ||
           (major_number == kTtyMajor && minor_number < kVirtualTerminals);
}

DeviceAccess::DeviceAccess(std::vector<std::string> allowed, PortSource& source, Clock& clock)
    : allowed_(std::move(allowed)), source_(source), clock_(clock) {}

DeviceAccess::Offered DeviceAccess::offered() const {
    const PortList system = source_.localPorts();
    Offered offered;
    // The first entry with a given number wins, so an allowed symlink to a USB port already taken
    // adds nothing. Both vectors grow together, which keeps their indexes aligned.
    const auto take = [&](const PortEntry& entry, const std::string& name) {
        const DeviceIdentity identity = identifyDevice(name);
        if (!identity.number || isConsoleDevice(*identity.number) ||
            std::find(offered.numbers.begin(), offered.numbers.end(), *identity.number) !=
                offered.numbers.end()) {
            return;
        }
        offered.numbers.push_back(*identity.number);
        offered.entries.push_back(entry);
    };
    for (const PortEntry& entry : system) {
        if (const auto name = entryName(entry); name && hasUsbIdentity(entry)) {
            take(entry, *name);
        }
    }
    for (const std::string& device : allowed_) {
        const auto same = std::find_if(system.begin(), system.end(), [&](const PortEntry& entry) {
            return entryName(entry) == device;
        });
        take(same != system.end() ? *same : ownEntry(device), device);
    }
    return offered;
}

PortList DeviceAccess::offeredPorts() {
    const double now = clock_.now();
    // The unset list forces a scan on the first call. A list made at 10.0 still serves at 10.4 and
    // is replaced at 10.5.
    if (!lastList_ || now - lastListTime_ >= kOfferedListLifetime) {
        lastList_ = offered().entries;
        lastListTime_ = now;
    }
    return *lastList_;
}

DeviceAccess::Choice DeviceAccess::choose(const std::string& name) const {
    constexpr const char* kNotAllowed = "device not allowed";
    const Offered now = offered();
    // Affects only the wording when the path does not exist; the grant itself depends on the
    // number.
    const bool named =
        std::find(allowed_.begin(), allowed_.end(), name) != allowed_.end() ||
        std::any_of(now.entries.begin(), now.entries.end(),
                    [&](const PortEntry& entry) { return entryName(entry) == name; });
    const DeviceIdentity identity = identifyDevice(name);
    if (!identity.exists) {
        return {std::nullopt, named ? "no such device" : kNotAllowed};
    }
    // An allowed name that leads to a regular file or a console is refused here too.
    if (!identity.number ||
        std::find(now.numbers.begin(), now.numbers.end(), *identity.number) == now.numbers.end()) {
        return {std::nullopt, kNotAllowed};
    }
    return {identity.number, {}};
}

}  // namespace tav::service

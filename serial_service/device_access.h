// Which of this machine's serial devices the service hands out. Devices are
// known by device number, not by name: a symlink or a second name of a
// device that is not offered must not get through, and a device has one
// holder however it was named.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "aux/clock.h"
#include "serialport/port_naming.h"

namespace tav::service {

// The device number of the character device a path leads to (symlinks
// followed), or the reason there is none.
struct DeviceIdentity {
    std::optional<dev_t> number;
    bool exists = false;  // something is there, device or not
    std::string error;
};
DeviceIdentity identifyDevice(const std::string& path);

// The kernel's consoles (/dev/tty, /dev/console, the virtual terminals):
// never handed out, whatever the command line allows.
bool isConsoleDevice(dev_t number);

class DeviceAccess {
  public:
    // How long an info answer's list is reused. Listing the ports scans
    // /dev and /sys on the service's one event loop; a client asking
    // without pause would otherwise slow every transfer the service relays.
    // An adapter plugged in is listed at most this much later.
    static constexpr double kOfferedListLifetime = 0.5;

    DeviceAccess(std::vector<std::string> allowed, PortSource& source = systemPortSource(),
                 Clock& clock = systemClock());

    // What an info request is answered with: the serial ports with a USB
    // identity, then the allowed devices that exist (listed as the system
    // lists them, or with an entry of their own).
    PortList offeredPorts();

    // The device a client's name stands for, or the reason it gets none
    // ("no such device", "device not allowed"). A name the service neither
    // offers nor allows is refused the same way whether or not such a path
    // exists, so that clients learn nothing of the host's files; it still
    // reaches an offered device through another of its names (a symlink in
    // /dev/serial/by-id).
    struct Choice {
        std::optional<dev_t> number;
        std::string refusal;
    };
    // Always looks afresh: what a client may open is never decided by an
    // old list.
    Choice choose(const std::string& name) const;

  private:
    // The offered ports and their device numbers (never a console), in
    // the same order.
    struct Offered {
        PortList entries;
        std::vector<dev_t> numbers;
    };
    Offered offered() const;

    std::vector<std::string> allowed_;
    PortSource& source_;
    Clock& clock_;
    std::optional<PortList> lastList_;
    double lastListTime_ = 0;
};

}  // namespace tav::service

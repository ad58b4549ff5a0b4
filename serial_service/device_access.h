// Which of this machine's serial devices the service hands out. Devices are
// known by device number, not by name: a symlink or a second name of a
// device that is not offered must not get through, and a device has one
// holder however it was named.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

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
    DeviceAccess(std::vector<std::string> allowed, PortSource& source = systemPortSource());

    // What an info request is answered with: the serial ports with a USB
    // identity, then the allowed devices that exist (listed as the system
    // lists them, or with an entry of their own).
    PortList offeredPorts() const;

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
};

}  // namespace tav::service

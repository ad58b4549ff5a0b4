// The line the tool reaches: a pseudo-terminal and, if asked for, a symbolic
// link to its device. A hang-up replaces both, as pulling out a USB serial
// adapter and plugging it in again does: the old device goes away under the
// tool (its reads and writes fail), a new one appears, and the link (a udev
// name, for a real adapter) moves to it.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "program/pseudo_terminal.h"

namespace tav::sim {

class AdapterLine {
  public:
    // Prints the device path on a line of out, now and after each hang-up.
    // Throws std::system_error.
    AdapterLine(int baud, std::optional<std::string> linkPath, std::ostream& out);

    PseudoTerminal& pty() { return *pty_; }

    // The new device is ready, and the link points at it, before the old one
    // goes: a tool that sees the hang-up and starts again finds the new one.
    void hangUp(int baud);

  private:
    std::unique_ptr<PseudoTerminal> open(int baud);

    std::optional<std::string> linkPath_;
    std::ostream& out_;
    std::unique_ptr<PseudoTerminal> pty_;
    std::unique_ptr<DeviceLink> link_;
};

}  // namespace tav::sim

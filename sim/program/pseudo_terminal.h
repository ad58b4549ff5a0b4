// A pseudo-terminal pair standing in for the adapter's serial device: the
// tool opens the slave by its path, the simulator talks through the master.
// The simulator keeps a slave descriptor of its own open for its whole life,
// so the master never reads EIO while the tool closes and reopens the device.
#pragma once

#include <string>

namespace tav::sim {

class PseudoTerminal {
  public:
    // Opens the pair, both sides raw, the line at baud; the master does not
    // block. Throws std::system_error.
    explicit PseudoTerminal(int baud);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    // The speed the line is set to now: the tool sets it when it opens the device.
    int hostSpeed() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// A symbolic link to the device for the simulator's lifetime. A link left
// behind by an earlier run is replaced; any other file at the path is not
// touched (construction throws). Removed on destruction if it still points
// at the device.
class DeviceLink {
  public:
    DeviceLink(std::string target, std::string path);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

  private:
    std::string target_;
    std::string path_;
};

// The speed set on a terminal descriptor, any value (kept apart: the
// kernel's termios2 header clashes with <termios.h>). Throws std::system_error.
int readLineSpeed(int fd);

}  // namespace tav::sim

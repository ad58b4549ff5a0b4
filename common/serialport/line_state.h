// What opening a serial device changes and closing it must put back: the
// line's whole termios setup (speed included) and the driver's low-latency
// flag. A copy of each open line's setup is also kept where a handler of a
// fatal signal can reach it, so the user's terminal or adapter line is not
// left raw at the tool's speed when the process dies.
#pragma once

#include <memory>
#include <optional>

namespace tav {

// The kernel's termios2 record; defined apart from <termios.h>, with which its
// header clashes.
struct SavedTermios;
struct SavedTermiosDeleter {
    void operator()(SavedTermios* saved) const noexcept;
};
using SavedTermiosPtr = std::unique_ptr<SavedTermios, SavedTermiosDeleter>;

// Throws std::system_error when the descriptor is no terminal.
SavedTermiosPtr saveTermios(int fd);
// Puts the setup back at once (no drain: the tool only closes a line after
// its last answer has arrived). False when the driver refused.
bool restoreTermios(int fd, const SavedTermios& saved) noexcept;

// Remembers fd's current setup for restoreOpenLines(); a full table (more
// lines than a process here opens) just leaves the line out.
void registerOpenLine(int fd) noexcept;
void unregisterOpenLine(int fd) noexcept;
// Async-signal-safe: puts back the setup of every registered line.
void restoreOpenLines() noexcept;

// The driver's low-latency mode (ASYNC_LOW_LATENCY): without it some USB
// serial drivers hold received bytes up to 16 ms before passing them on.
class LowLatencyControl {
  public:
    virtual ~LowLatencyControl() = default;
    // The flag; none when the driver has no such setting (a pseudo-terminal).
    virtual std::optional<bool> get(int fd) = 0;
    virtual bool set(int fd, bool on) = 0;
};

// TIOCGSERIAL / TIOCSSERIAL on the device.
LowLatencyControl& driverLowLatency();

}  // namespace tav

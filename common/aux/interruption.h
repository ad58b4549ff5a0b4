// A request to stop, made by a signal handler (Ctrl-C, SIGTERM) and seen by
// every wait of the tool: serial reads poll its descriptor next to the
// device's, sleeps end early on it, and a port refuses to send once it is
// raised, so nothing new reaches the adapter after the user has asked to stop.
#pragma once

#include <atomic>
#include <stdexcept>

namespace tav {

class Interruption {
  public:
    // Throws std::system_error when no event descriptor can be made.
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // Async-signal-safe: only an atomic store and a write(2).
    void raise(int signo) noexcept;
    bool raised() const noexcept { return signal_.load() != 0; }
    // The signal that raised it; 0 while not raised.
    int signal() const noexcept { return signal_.load(); }
    // Readable from raise() until clear(); poll it next to a device.
    int fd() const noexcept { return fd_; }
    // Takes the request back, so that a step that must still run after an
    // interruption (the radio test's final reset) can use the line.
    void clear() noexcept;

  private:
    std::atomic<int> signal_{0};
    int fd_ = -1;
};

// What a wait throws when it ends because of an interruption.
class InterruptedError : public std::runtime_error {
  public:
    InterruptedError() : std::runtime_error("interrupted") {}
};

// "SIGINT", "SIGTERM", ... or "signal N".
const char* signalName(int signo) noexcept;

}  // namespace tav

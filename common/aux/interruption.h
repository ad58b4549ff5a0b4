// A request to stop, made by a signal handler (Ctrl-C, SIGTERM; on Windows
// the console's control handler) and seen by every wait of the tool: serial
// reads wait on its descriptor or event next to the device's, sleeps end
// early on it, and a port refuses to send once it is raised, so nothing new
// reaches the adapter after the user has asked to stop.
#pragma once

#include <atomic>
#include <stdexcept>

namespace tav {

class Interruption {
  public:
    // Throws std::system_error when no event descriptor (event object) can be
    // made.
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // Async-signal-safe: only an atomic store and a write(2) (SetEvent on
    // Windows, where the console handler runs on a thread of its own).
    void raise(int signo) noexcept;
    bool raised() const noexcept { return signal_.load() != 0; }
    // The signal that raised it; 0 while not raised.
    int signal() const noexcept { return signal_.load(); }
#ifdef _WIN32
    // A manual-reset event, signalled from raise() until clear(); wait on it
    // next to a device's overlapped read.
    void* event() const noexcept {
        return event_;
    }
#else
    // Readable from raise() until clear(); poll it next to a device.
    int fd() const noexcept {
        return fd_;
    }
#endif
    // Waits up to seconds for a raise(); true when raised.
    bool waitRaised(double seconds) const noexcept;
    // Takes the request back, so that a step that must still run after an
    // interruption (the radio test's final reset) can use the line.
    void clear() noexcept;

  private:
    std::atomic<int> signal_{0};
#ifdef _WIN32
    void* event_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// What a wait throws when it ends because of an interruption.
class InterruptedError : public std::runtime_error {
  public:
    InterruptedError() : std::runtime_error("interrupted") {}
};

// "SIGINT", "SIGTERM", ... or "signal N".
const char* signalName(int signo) noexcept;
// What a signal that nobody sends by hand means, after a colon; else "".
const char* signalCause(int signo) noexcept;

}  // namespace tav

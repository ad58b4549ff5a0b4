#include "program/serve.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>

#include "aux/clock.h"
#include "program/line_pacer.h"

namespace tav::sim {
namespace {

// Output nobody reads is lost beyond this, as on a UART without a listener.
constexpr size_t kMaxUnsent = 64 * 1024;
constexpr size_t kReadChunk = 4096;
// Paced bytes due within this many byte times of the next one go out in one
// write at the last one's due time, as a UART with a 16-byte receive FIFO
// hands them to its driver: never early, and one wake-up per group instead
// of one per byte.
constexpr double kReleaseWindowBytes = 16;
// While pacing, the driver polls without sleeping when a release is due or
// input came this recently: a sleeping process wakes tens of microseconds
// late, more on a virtual machine, and that delay would count against the
// line rate being simulated. Idle, it still sleeps.
constexpr double kSpinWindow = 1e-3;

class Driver {
  public:
    Driver(AdapterLine& line, AdapterSimulator& adapter, const ServeOptions& options)
        : line_(line), adapter_(adapter), options_(options) {}

    StopReason run(int signalFd);

  private:
    void emit(const Bytes& bytes, double ready, int baud);
    bool flush(double now);  // false when the master takes no more now
    bool takeInput(double now);
    void hangUp();
    std::optional<double> nextWake() const;
    // How long the next wait may sleep; none: until something happens.
    std::optional<double> sleepFor(double now) const;

    AdapterLine& line_;
    AdapterSimulator& adapter_;
    const ServeOptions& options_;
    Clock& clock_ = systemClock();
    LinePacer pacer_;
    Bytes unsent_;
    double lastInput_ = -1;
};

void Driver::emit(const Bytes& bytes, double ready, int baud) {
    if (options_.pace) {
        pacer_.send(bytes, ready, baud);
    } else {
        unsent_.insert(unsent_.end(), bytes.begin(), bytes.end());
    }
}

bool Driver::flush(double now) {
    const Bytes due = pacer_.due(now);
    unsent_.insert(unsent_.end(), due.begin(), due.end());
    if (unsent_.size() > kMaxUnsent) {
        unsent_.erase(unsent_.begin(), unsent_.end() - kMaxUnsent);
    }
    while (!unsent_.empty()) {
        const ssize_t n = ::write(line_.pty().master(), unsent_.data(), unsent_.size());
        if (n > 0) {
            unsent_.erase(unsent_.begin(), unsent_.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool Driver::takeInput(double now) {
    uint8_t buffer[kReadChunk];
    const ssize_t n = ::read(line_.pty().master(), buffer, sizeof buffer);
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (n == 0) {
        return false;
    }
    const ByteView chunk(buffer, static_cast<size_t>(n));
    // Answers go out at the speed the adapter ran at when the command came,
    // even if the command changes it.
    const int baud = adapter_.lineSpeed();
    const double heard = options_.pace ? pacer_.arrive(chunk.size(), now, baud) : now;
    lastInput_ = now;
    std::optional<int> hostBaud;
    if (options_.strictLineSpeed) {
        hostBaud = line_.pty().hostSpeed();
    }
    emit(adapter_.receive(chunk, heard, hostBaud), heard, baud);
    if (adapter_.linkDown()) {
        hangUp();
    }
    return true;
}

void Driver::hangUp() {
    // Whatever was still on its way to the tool goes with the old line.
    unsent_.clear();
    pacer_ = LinePacer();
    line_.hangUp(adapter_.lineSpeed());
    adapter_.beginSession();
}

std::optional<double> Driver::sleepFor(double now) const {
    const std::optional<double> wake = nextWake();
    if (!options_.pace) {
        return wake ? std::optional<double>(std::max(0.0, *wake - now)) : std::nullopt;
    }
    // Close to a release, or right after a command (the next one follows
    // within a line time), poll without sleeping; otherwise sleep until
    // shortly before the next release.
    if (now - lastInput_ < kSpinWindow || (wake && *wake - now < kSpinWindow)) {
        return 0.0;
    }
    if (!wake) {
        return std::nullopt;
    }
    return *wake - now - kSpinWindow / 2;
}

std::optional<double> Driver::nextWake() const {
    std::optional<double> wake = adapter_.nextEventTime();
    const std::optional<double> due =
        pacer_.nextRelease(kReleaseWindowBytes * byteTime(adapter_.lineSpeed()));
    if (due && (!wake || *due < *wake)) {
        wake = due;
    }
    return wake;
}

StopReason Driver::run(int signalFd) {
    enum { kSignal, kMaster, kStdin };
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {-1, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = options_.stdinLifetime ? 3 : 2;
    while (true) {
        // A hang-up replaces the master.
        fds[kMaster].fd = line_.pty().master();
        double now = clock_.now();
        emit(adapter_.poll(now), now, adapter_.lineSpeed());
        const bool drained = flush(now);
        fds[kMaster].events = static_cast<short>(POLLIN | (drained ? 0 : POLLOUT));

        timespec wait{};
        timespec* timeout = nullptr;
        if (const std::optional<double> sleep = sleepFor(now)) {
            const double seconds = *sleep;
            wait.tv_sec = static_cast<time_t>(seconds);
            wait.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
            timeout = &wait;
        }
        if (::ppoll(fds, count, timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return StopReason::LineFailed;
        }
        if (fds[kSignal].revents) {
            return StopReason::Signal;
        }
        if (count == 3 && fds[kStdin].revents) {
            char discard[256];
            if (::read(STDIN_FILENO, discard, sizeof discard) <= 0) {
                return StopReason::InputEnded;
            }
        }
        if (fds[kMaster].revents & (POLLERR | POLLNVAL)) {
            return StopReason::LineFailed;
        }
        if ((fds[kMaster].revents & POLLIN) && !takeInput(clock_.now())) {
            return StopReason::LineFailed;
        }
    }
}

}  // namespace

StopReason serve(AdapterLine& line, AdapterSimulator& adapter, const ServeOptions& options,
                 int signalFd) {
    Driver driver(line, adapter, options);
    return driver.run(signalFd);
}

}  // namespace tav::sim

// termios2 and the serial driver's flags; kept apart from <termios.h>.
#include "serialport/line_state.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace tav {

struct SavedTermios {
    struct termios2 tio {};
};

// Defined here rather than in the header because delete needs the complete type, which only this
// file has.
void SavedTermiosDeleter::operator()(SavedTermios* saved) const noexcept {
    delete saved;
}

SavedTermiosPtr saveTermios(int fd) {
    SavedTermiosPtr saved(new SavedTermios);
    if (::ioctl(fd, TCGETS2, &saved->tio) != 0) {
        throw std::system_error(errno, std::generic_category(), "TCGETS2");
    }
    return saved;
}

bool restoreTermios(int fd, const SavedTermios& saved) noexcept {
    return ::ioctl(fd, TCSETS2, &saved.tio) == 0;
}

namespace {

// Slots of the signal-time copy. A slot is claimed by swapping its fd from
// kFree to kClaimed, filled, then published with the descriptor.
constexpr int kFree = -1;
// Negative like kFree, so the fd >= 0 test in restoreOpenLines() passes over a slot whose tio is
// still being filled.
constexpr int kClaimed = -2;
constexpr size_t kOpenLineSlots = 64;

struct OpenLineSlot {
    std::atomic<int> fd{kFree};
    struct termios2 tio {};
};

// Static storage, so a signal handler can reach the copies without allocating or locking.
std::array<OpenLineSlot, kOpenLineSlots> g_open_lines;

}  // namespace

void registerOpenLine(int fd) noexcept {
    for (OpenLineSlot& slot : g_open_lines) {
        int expected = kFree;
        if (!slot.fd.compare_exchange_strong(expected, kClaimed)) {
            continue;
        }
        // On failure the slot goes back to kFree and the line stays unregistered, with no error
        // reported.
        if (::ioctl(fd, TCGETS2, &slot.tio) != 0) {
            slot.fd.store(kFree);
            return;
        }
        slot.fd.store(fd);
        return;
    }
}

// Call this before closing fd: the system may give the number to another file, and a slot still
// holding it would make restoreOpenLines() write a line setup there. An unregistered fd matches no
// slot.
void unregisterOpenLine(int fd) noexcept {
    for (OpenLineSlot& slot : g_open_lines) {
        int expected = fd;
        if (slot.fd.compare_exchange_strong(expected, kFree)) {
            return;
        }
    }
}

void restoreOpenLines() noexcept {
    // The handler may have interrupted code that is about to check errno, which the ioctls below
    // can overwrite.
    const int saved_errno = errno;
    for (OpenLineSlot& slot : g_open_lines) {
        const int fd = slot.fd.load();
        if (fd >= 0) {
            ::ioctl(fd, TCSETS2, &slot.tio);
        }
    }
    errno = saved_errno;
}

namespace {

class DriverLowLatency final : public LowLatencyControl {
  public:
    std::optional<bool> get(int fd) override {
        serial_struct serial{};
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
            return std::nullopt;
        }
        return (serial.flags & ASYNC_LOW_LATENCY) != 0;
    }
    bool set(int fd, bool on) override {
        serial_struct serial{};
        // Read first because TIOCSSERIAL takes the whole struct: the other fields must go back as
        // the driver reported them.
        if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
            return false;
        }
        if (on) {
            serial.flags |= ASYNC_LOW_LATENCY;
        } else {
            serial.flags &= ~ASYNC_LOW_LATENCY;
        }
        return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
};

}  // namespace

LowLatencyControl& driverLowLatency() {
    static DriverLowLatency control;
    return control;
}

}  // namespace tav

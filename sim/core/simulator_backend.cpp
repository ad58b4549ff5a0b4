/*
 * Port calls are turned into calls on the adapter, stamped with the clock's time. Output from
 * write and from collect is appended to pending_ in order of arrival, and take removes it from the
 * front for read. The link is checked at the start of write, read and inWaiting but not in open,
 * which is how a session can begin again after a cut.
 */
#include "core/simulator_backend.h"

#include <algorithm>
#include <stdexcept>

namespace tav::sim {

SimulatorBackend::SimulatorBackend(AdapterSimulator& adapter, Clock& clock)
    : adapter_(adapter), clock_(clock) {}

bool SimulatorBackend::open(const LineSettings& settings, bool /*force*/) {
    settings_ = settings;
    // As a serial device's open does: what arrived before is not ours.
    pending_.clear();
    adapter_.beginSession();
    opened_ = true;
    opens_ += 1;
    return true;
}

void SimulatorBackend::failIfCut() const {
    if (adapter_.linkDown()) {
        throw PortGoneError("device disconnected");
    }
}

bool SimulatorBackend::write(ByteView bytes) {
    failIfCut();
    // The current speed goes along with each write, so a change made through apply counts from the
    // next write.
    const Bytes answer = adapter_.receive(bytes, clock_.now(), settings_.baudrate);
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    return true;
}

void SimulatorBackend::collect() {
    const Bytes output = adapter_.poll(clock_.now());
    pending_.insert(pending_.end(), output.begin(), output.end());
}

Bytes SimulatorBackend::take(size_t n) {
    const size_t count = std::min(n, pending_.size());
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

Bytes SimulatorBackend::read(size_t n) {
    failIfCut();
    const double deadline = clock_.now() + settings_.readTimeout;
    collect();
    while (pending_.size() < n) {
        const double now = clock_.now();
        const std::optional<double> next = adapter_.nextEventTime();
        // Sleeping until an event that is already due would not move the clock, and the loop could
        // spin, so such an event waits out the timeout instead. With a 1 s timeout from time 10,
        // an event at 10.3 is slept to and collected; one at 11 or later ends the wait at 11.
        if (!next || *next <= now || *next >= deadline) {
            clock_.sleep(deadline - now);
            collect();
            break;
        }
        clock_.sleep(*next - now);
        collect();
    }
    // May be shorter than n, even empty, after a timeout.
    return take(n);
}

size_t SimulatorBackend::inWaiting() {
    failIfCut();
    collect();
    return pending_.size();
}

bool SimulatorBackend::close() {
    opened_ = false;
    return true;
}

}  // namespace tav::sim

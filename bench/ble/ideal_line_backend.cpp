/*
 * Runs the adapter inside write(): the moment the command has wholly crossed the line is computed,
 * the adapter answers on the spot, and the answer is queued to leave from that moment. read() and
 * inWaiting() later move what is due by the clock into arrived_.
 */
#include "ideal_line_backend.h"

#include <algorithm>

#include "aux/clock.h"

namespace tav::bench {

bool IdealLineBackend::open(const LineSettings& settings, bool /*force*/) {
    settings_ = settings;
    arrived_.clear();
    opened_ = true;
    return true;
}

bool IdealLineBackend::write(ByteView bytes) {
    const double now = systemClock().now();
    const double heard = line_.arrive(bytes.size(), now, settings_.baudrate);
    const Bytes answer = adapter_.receive(bytes, heard);
    line_.send(answer, heard, settings_.baudrate);
    return true;
}

void IdealLineBackend::collect() {
    const Bytes due = line_.due(systemClock().now());
    arrived_.insert(arrived_.end(), due.begin(), due.end());
}

Bytes IdealLineBackend::read(size_t n) {
    Clock& clock = systemClock();
    const double deadline = clock.now() + settings_.readTimeout;
    // Collecting before the loop lets bytes already due be returned even when the timeout is zero.
    collect();
    // Only queued bytes can still come: the benchmark's adapter says nothing
    // unasked.
    while (arrived_.size() < n && line_.queued() > 0 && clock.now() < deadline) {
        collect();
    }
    // A timeout gives fewer than n bytes, perhaps none; surplus bytes stay for the next call.
    const size_t count = std::min(n, arrived_.size());
    Bytes out(arrived_.begin(), arrived_.begin() + static_cast<std::ptrdiff_t>(count));
    arrived_.erase(arrived_.begin(), arrived_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

size_t IdealLineBackend::inWaiting() {
    collect();
    return arrived_.size();
}

bool IdealLineBackend::close() {
    opened_ = false;
    return true;
}

}  // namespace tav::bench

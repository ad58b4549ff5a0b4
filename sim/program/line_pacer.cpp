/*
 * Gives each byte a time on the wire from the line speed. arrive and send each carry a free time
 * forward, so bursts queue up behind one another.
 */
#include "program/line_pacer.h"

#include <algorithm>

namespace tav::sim {

double byteTime(int baud) {
    return kBitsPerByte / static_cast<double>(baud);
}

double LinePacer::arrive(size_t count, double now, int baud) {
    receiveFree_ = std::max(now, receiveFree_) + static_cast<double>(count) * byteTime(baud);
    return receiveFree_;
}

void LinePacer::send(ByteView bytes, double ready, int baud) {
    const double start = std::max(ready, sendFree_);
    const double step = byteTime(baud);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // At 10000 baud a byte takes 1 ms, so three bytes ready at 0 are due at 1, 2 and 3 ms.
        queue_.push_back(TimedByte{bytes[i], start + static_cast<double>(i + 1) * step});
    }
    if (!bytes.empty()) {
        sendFree_ = queue_.back().due;
    }
}

Bytes LinePacer::due(double now) {
    Bytes out;
    while (!queue_.empty() && queue_.front().due <= now) {
        out.push_back(queue_.front().byte);
        queue_.pop_front();
    }
    return out;
}

std::optional<double> LinePacer::nextDue() const {
    if (queue_.empty()) {
        return std::nullopt;
    }
    return queue_.front().due;
}

std::optional<double> LinePacer::nextRelease(double window) const {
    if (queue_.empty()) {
        return std::nullopt;
    }
    const double limit = queue_.front().due + window;
    double release = queue_.front().due;
    // With bytes due at 1, 2, 3 and 4 ms and a 2 ms window, the limit is 3 ms, which is returned.
    for (const TimedByte& timed : queue_) {
        if (timed.due > limit)
            break;
        release = timed.due;
    }
    return release;
}

}  // namespace tav::sim

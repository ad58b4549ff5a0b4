/*
 * Provides the two interruptible sleeps: one that checks only before and after a full sleep, and
 * one that waits on the interruption itself.
 */
#include "aux/clock.h"

#include "aux/interruption.h"

namespace tav {

bool Clock::sleepUnless(double seconds, const Interruption* stop) {
    if (stop && stop->raised()) {
        return true;
    }
    sleep(seconds);
    return stop && stop->raised();
}

bool sleepWatching(Clock& clock, double seconds, const Interruption& stop) {
    // Fixed once, so a wait that returns early is resumed for just the time left.
    const double deadline = clock.now() + seconds;
    while (!stop.raised()) {
        const double left = deadline - clock.now();
        if (left <= 0) {
            return false;
        }
        stop.waitRaised(left);
    }
    return true;
}

bool RealTimeClock::sleepUnless(double seconds, const Interruption* stop) {
    if (!stop) {
        sleep(seconds);
        return false;
    }
    return sleepWatching(*this, seconds, *stop);
}

}  // namespace tav

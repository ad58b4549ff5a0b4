/*
 * Supplies the clock for the browser build, together with the default interruptible sleep. Time
 * comes from the page and plain sleeps go through webSleep, while an interruptible sleep repeats
 * waitRaised until its deadline passes or the interruption is raised.
 */
#include "aux/clock.h"

#include <emscripten.h>

#include "aux/interruption.h"
#include "aux/web_wait.h"

namespace tav {

bool Clock::sleepUnless(double seconds, const Interruption* stop) {
    if (stop && stop->raised()) {
        return true;
    }
    sleep(seconds);
    return stop && stop->raised();
}

namespace {

// The page's clock: performance.now(), and sleeps that give the thread back
// to the browser.
class PageClock final : public Clock {
  public:
    double now() override { return emscripten_get_now() / 1000.0; }
    void sleep(double seconds) override { webSleep(seconds, false); }
    bool sleepUnless(double seconds, const Interruption* stop) override {
        if (!stop) {
            sleep(seconds);
            return false;
        }
        const double deadline = now() + seconds;
        while (!stop->raised()) {
            const double left = deadline - now();
            if (left <= 0) {
                return false;
            }
            // May return before the time is up, so the loop measures again what is left.
            stop->waitRaised(left);
        }
        return true;
    }
};

}  // namespace

Clock& systemClock() {
    // Built on the first call and shared by all callers, who get a reference and must not delete
    // it.
    static PageClock clock;
    return clock;
}

}  // namespace tav

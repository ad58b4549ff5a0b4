#include "aux/clock.h"

#include <chrono>
#include <thread>

#include "aux/interruption.h"

namespace tav {

bool Clock::sleepUnless(double seconds, const Interruption* stop) {
    if (stop && stop->raised()) {
        return true;
    }
    sleep(seconds);
    return stop && stop->raised();
}

namespace {

class SteadyClock final : public Clock {
  public:
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }
    // Waits on the interruption itself, so a signal ends the sleep at once
    // instead of at its end.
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
            stop->waitRaised(left);
        }
        return true;
    }
};

}  // namespace

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace tav

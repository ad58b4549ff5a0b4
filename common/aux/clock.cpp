#include "aux/clock.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cmath>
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
    // Waits on the interruption's descriptor, so a signal ends the sleep at
    // once instead of at its end.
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
            pollfd pfd{stop->fd(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(std::ceil(left * 1000)));
            if (ready < 0 && errno != EINTR) {
                sleep(left);  // cannot wait on the descriptor; the sleep still holds
                return stop->raised();
            }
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

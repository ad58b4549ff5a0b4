/*
 * Provides the process-wide clock on top of steady_clock, which setting the system's time does not
 * move.
 */
#include <chrono>
#include <thread>

#include "aux/clock.h"
#include "aux/interruption.h"

namespace tav {
namespace {

class SteadyClock final : public RealTimeClock {
  public:
    double now() override {
        using namespace std::chrono;
        // Seconds from an arbitrary epoch: differences between readings have meaning, a single one
        // is no date.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }
};

}  // namespace

Clock& systemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace tav

// A clock that moves only when told to (or when someone sleeps on it), so
// waits of seconds run in microseconds.
#pragma once

#include <functional>

#include "aux/clock.h"

namespace tav::test {

class VirtualClock final : public Clock {
  public:
    double now() override { return now_; }
    void sleep(double seconds) override {
        if (seconds > 0)
            now_ += seconds;
        sleeps_ += 1;
        if (onSleep)
            onSleep();
    }
    // Called after every sleep: lets a test act at a moment of virtual time.
    std::function<void()> onSleep;
    void advance(double seconds) { now_ += seconds; }
    int sleeps() const { return sleeps_; }

  private:
    double now_ = 1000.0;
    int sleeps_ = 0;
};

}  // namespace tav::test

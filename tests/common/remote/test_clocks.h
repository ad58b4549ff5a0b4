// Clocks for tests of code that waits on real threads and sockets.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "aux/clock.h"

namespace tav::test {

// Time runs `factor` times faster than the wall clock: a 3-second wait for a
// connection that will never come costs 3/factor real seconds, while the
// threads and sockets on the other side still get real time to act.
class FastClock final : public Clock {
  public:
    explicit FastClock(double factor = 20.0) : factor_(factor) {}
    double now() override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now() - start_).count() * factor_;
    }
    void sleep(double seconds) override {
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds / factor_));
    }

  private:
    double factor_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A virtual clock that runs a hook on the n-th sleep (1-based), so a test can
// make something happen in the middle of a wait without a second thread.
class HookedClock final : public Clock {
  public:
    double now() override { return now_; }
    void sleep(double seconds) override {
        now_ += seconds;
        if (++sleeps_ == hookAt && hook)
            hook();
    }
    int sleeps() const { return sleeps_; }

    int hookAt = 0;
    std::function<void()> hook;

  private:
    double now_ = 100.0;
    int sleeps_ = 0;
};

}  // namespace tav::test

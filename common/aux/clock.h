// Every wait in the tool reads time and sleeps through a Clock, so tests can
// run a 30-second wait on a virtual clock in microseconds.
#pragma once

namespace tav {

class Interruption;

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale with an arbitrary origin.
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
    // Sleeps like sleep() but ends as soon as stop is raised (stop may be
    // null: a plain sleep). True when the sleep ended on the interruption.
    // This default sleeps in full and then looks, which suits clocks whose
    // sleeps take no real time.
    virtual bool sleepUnless(double seconds, const Interruption* stop);
};

// Sleeps on clock until seconds have passed or stop is raised, waiting on
// the interruption itself so that it ends the sleep at once; true when it
// ended on the interruption. For clocks whose time is real.
bool sleepWatching(Clock& clock, double seconds, const Interruption& stop);

// A clock whose sleeps take real time (the machine's, the page's): an
// interruptible sleep waits on the interruption itself.
class RealTimeClock : public Clock {
  public:
    bool sleepUnless(double seconds, const Interruption* stop) override;
};

// The steady clock of the machine; shared, stateless.
Clock& systemClock();

}  // namespace tav

// Every wait in the tool reads time and sleeps through a Clock, so tests can
// run a 30-second wait on a virtual clock in microseconds.
#pragma once

namespace tav {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale with an arbitrary origin.
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
};

// The steady clock of the machine; shared, stateless.
Clock& systemClock();

}  // namespace tav

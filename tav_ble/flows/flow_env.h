// What a subcommand flow needs from the outside world, gathered so that tests
// can run a flow in-process against fakes and a virtual clock.
#pragma once

#include <atomic>

#include "aux/clock.h"
#include "hci.h"

namespace tav {

struct FlowEnv {
    PortFactory portFactory = defaultPortFactory();
    Clock* clock = &systemClock();
    // Set (by the SIGINT handler) to end the radio test's reception loop.
    std::atomic<bool>* interrupted = nullptr;
};

}  // namespace tav

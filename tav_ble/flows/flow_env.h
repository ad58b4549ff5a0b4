// What a subcommand flow needs from the outside world, gathered so that tests
// can run a flow in-process against fakes and a virtual clock.
#pragma once

#include <atomic>
#include <functional>

#include "aux/clock.h"
#include "hci.h"

namespace tav {

struct FlowEnv {
    PortFactory portFactory = defaultPortFactory();
    Clock* clock = &systemClock();
    // Set by the SIGINT handler to end the radio test's reception loop.
    std::atomic<bool>* interrupted = nullptr;
    // Makes SIGINT set `interrupted` instead of ending the process.
    std::function<void()> catchInterrupt;
};

}  // namespace tav

// What a subcommand flow needs from the outside world, gathered so that tests
// can run a flow in-process against fakes and a virtual clock.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "aux/clock.h"
#include "aux/interruption.h"
#include "hci.h"
#include "run_reporter.h"

namespace tav {

struct FlowEnv {
    PortFactory portFactory = defaultPortFactory();
    Clock* clock = &systemClock();
    // Raised by SIGINT or SIGTERM. Every port a flow opens watches it, so the
    // exchange under way ends and nothing more is sent; the flow then ends
    // its own way. May be null (nothing interrupts).
    Interruption* interruption = nullptr;
    // The log file once the run's log goes there (-dbgo).
    std::optional<std::string> logFile;
    // Listens for the run's events (--json); may be null.
    RunReporter* reporter = nullptr;
    // Where --json writes its events when not in place of the console: the
    // page of the web version shows both. Null: on standard output, and the
    // console stays quiet.
    std::ostream* eventStream = nullptr;
    // Why the adapter's port went away during the run (unplugged), in the
    // port's words; set by every port the flow opens (see watchedPorts).
    std::optional<std::string> portGone;
};

// True once the user has asked the run to stop.
inline bool interrupted(const FlowEnv& env) {
    return env.interruption && env.interruption->raised();
}

// The run's reporter, or one that ignores everything.
inline RunReporter& reporter(const FlowEnv& env) {
    static RunReporter nobody;
    return env.reporter ? *env.reporter : nobody;
}

}  // namespace tav

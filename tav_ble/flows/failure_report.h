// Why a flow failed, in words a user can act on. Each text names the cause
// and, where there is one, the next step; the flows log it at ERROR so that
// it shows at the default log level, beside the fixed lines of the flows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "args.h"
#include "ble.h"
#include "flow_env.h"

namespace tav {

// Logs the reason at ERROR and gives the failure status, for `return`. A run
// the user interrupted says so instead (see endInterrupted), not this.
int failWith(const FlowEnv& env, std::string_view reason);

// The port would not open (the port's own words, then the remedy for a
// local port; a remote port's words carry their own).
std::string connectFailureText(const std::string& device, long long baudrate,
                               const std::string& cause);

// The port's device went away during the run; why is the port's own words.
std::string portGoneText(const std::string& device, const std::string& why);

// The probe did not find the maker's adapter: silence, or another answer.
std::string probeFailureText(const Args& args, const ProbeOutcome& outcome);

// "02030003": versions as the update lines print them.
std::string versionHex(uint32_t version);

}  // namespace tav

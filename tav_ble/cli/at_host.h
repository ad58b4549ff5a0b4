// --at-host: the command runs on the service's host, next to the device,
// instead of relaying every exchange over the network. The tool checks the
// command line and the image here, hands both to the service as a job, and
// plays back what the job prints and logs, as it comes, ending with its
// status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "arg_parser.h"
#include "args.h"
#include "flow_env.h"
#include "remote/job_messages.h"

namespace tav::cli {

// Setting it to 1 has every run with a remote port go to the host.
inline constexpr const char* AT_HOST_ENV = "TAV_BLE_AT_HOST";

// --at-host, or TAV_BLE_AT_HOST=1 with a port of a service (a local port
// stays local).
bool wantsAtHost(const Args& args);

// The job for a parsed command line whose device has been resolved to
// device on the host: the command's options as the host's tool takes them,
// without the device, the image, the log file and --at-host, which the job
// carries otherwise or the client keeps.
JobRequest jobRequestFor(const ParseResult& parsed, const std::string& device, size_t imageBytes);

struct AtHostRun {
    int status;
    // The host's tool wrote the --json result line: it is the run's.
    bool hostReported = false;
    // The bytes the host's transfer had written, by its last --json progress.
    std::optional<uint64_t> written;
};

// Runs the command as a job on the host of args.device.
AtHostRun runAtHost(const ParseResult& parsed, const Args& args, FlowEnv& env);

}  // namespace tav::cli

// --at-host: the command runs on the service's host, next to the device,
// instead of relaying every exchange over the network. The tool checks the
// command line and the image here, hands both to the service as a job, and
// plays back what the job prints and logs, as it comes, ending with its
// status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "arg_parser.h"
#include "args.h"
#include "flow_env.h"
#include "job_log.h"
#include "job_output.h"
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

// A job ready to go: the service's host, the request and the image.
struct PreparedJob {
    std::string host;
    JobRequest request;
    Bytes image;
};

// Checks what a job needs here (a port of a service, the log, the image,
// the device named at its host) and makes the job, or ends the run saying
// why it cannot.
std::variant<PreparedJob, AtHostRun> prepareJob(const ParseResult& parsed, const Args& args,
                                                FlowEnv& env);

// Whether the service said yes to the request of action; the reason for a
// no is logged.
bool jobAnsweredYes(const Json& answer, const char* action, const std::string& host);

// The run's status from the job's end message (job: its name at the host),
// with why it did not run its course logged.
int jobEndStatus(const JobEvent& end, const std::string& host, const std::string& job);

// One message while a job runs: output and log passed on, the end's status
// returned (none while the job goes on). A message no job sends is passed
// over: a newer service may say more.
std::optional<int> followJobMessage(const Json& message, JobOutput& output, JobLog& log,
                                    const std::string& host, const std::string& job);

// The --json result names the port and image as the user gave them.
JobOutput::LocalNames localNames(const Args& args);

// Runs the command as a job on the host of args.device.
AtHostRun runAtHost(const ParseResult& parsed, const Args& args, FlowEnv& env);

}  // namespace tav::cli

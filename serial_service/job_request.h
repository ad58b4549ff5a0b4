// A client's job request taken apart and checked: which command, on which
// device, with which options, and how large an image follows. The options
// go through the tool's own option table, so the service runs nothing the
// tool would not take, and nothing that names a file of this machine, a
// device behind another service or a second job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "remote/json_text.h"

namespace tav::service {

struct JobPlan {
    std::string command;
    std::string device;
    std::vector<std::string> options;
    size_t imageBytes = 0;  // 0: the command takes no image
};

// A plan, or the reason the request is refused (for the client to read).
struct JobRequestOutcome {
    std::optional<JobPlan> plan;
    std::string reason;
};

// params: the request's "params" object, straight from the client.
JobRequestOutcome parseJobRequest(const Json& params);

// The tool's arguments for the plan (without the program's name), with the
// image at imagePath for the commands that take one.
std::vector<std::string> jobArguments(const JobPlan& plan, const std::string& imagePath);

}  // namespace tav::service

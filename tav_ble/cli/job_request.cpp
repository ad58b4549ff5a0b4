// The job that --at-host hands to a service: which runs go to the host, and
// the command line the host's tool gets.
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "at_host.h"
#include "aux/environment.h"
#include "commands.h"
#include "job_log.h"

namespace tav::cli {
namespace {

// Options that never travel: the job names its device and image itself,
// the log file is written here, and the job is already one.
bool staysHere(const OptionDef& option) {
    return option.dest == "device" || option.dest == "filename" ||
           option.dest == "debug_filename" || option.dest == "at_host";
}

std::string valueText(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::to_string(std::get<long long>(value));
}

}  // namespace

bool wantsAtHost(const Args& args) {
    if (args.at_host)
        return true;
    const bool remote = args.device && args.device->find('@') != std::string::npos;
    return remote && environmentText(AT_HOST_ENV) == "1";
}

JobRequest jobRequestFor(const ParseResult& parsed, const std::string& device, size_t imageBytes) {
    JobRequest request;
    request.command = parsed.command;
    request.device = device;
    request.imageBytes = imageBytes;
    const CommandDef* command = toolParser().command(parsed.command);
    if (!command)
        return request;
    std::vector<std::string> named;
    for (const OptionDef& option : command->options) {
        const auto value = parsed.values.find(option.dest);
        if (value == parsed.values.end() || staysHere(option))
            continue;
        if (option.positional()) {
            request.options.push_back(valueText(value->second));
            continue;
        }
        named.push_back(option.shortName.empty() ? option.longName : option.shortName);
        if (option.dest == "debug_format")
            named.push_back(jobLogFormat(valueText(value->second)));
        else if (option.kind != ValueKind::Flag)
            named.push_back(valueText(value->second));
    }
    request.options.insert(request.options.end(), named.begin(), named.end());
    return request;
}

}  // namespace tav::cli

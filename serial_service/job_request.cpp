#include "job_request.h"

#include <algorithm>

#include "ble.h"
#include "commands.h"
#include "log/log_format.h"

namespace tav::service {
namespace {

// Far beyond any real command line; a request past them is not one.
constexpr size_t kMaxOptions = 64;
constexpr size_t kMaxTextBytes = 4096;
// Stands for the image while the options are checked.
constexpr const char* kImagePlaceholder = "IMAGE";

JobRequestOutcome refuse(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

bool plainText(const Json& value) {
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= kMaxTextBytes && text.find('\0') == std::string::npos;
}

bool takesImage(const cli::CommandDef& command) {
    return std::any_of(command.options.begin(), command.options.end(),
                       [](const cli::OptionDef& o) { return o.dest == "filename"; });
}

// The last line of a usage error: the parser's own words.
std::string errorLine(const std::string& usage) {
    std::string text = usage;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Why parsed options may not run here, or nothing.
std::optional<std::string> forbiddenOption(const cli::CommandDef& command,
                                           const cli::ParseResult& parsed, const JobPlan& plan) {
    for (const cli::OptionDef& option : command.options) {
        if (!parsed.values.count(option.dest))
            continue;
        if (option.dest == "at_host")
            return "a job cannot start another job (--at-host)";
        if (option.dest == "debug_filename")
            return "-dbgo names a file on the service's host; the log comes back to the client";
        if (option.completion == cli::Completion::File && option.dest != "filename")
            return "option " + option.shortName + " names a file on the service's host";
        if (option.dest == "debug_format") {
            // The tool refuses the same format at its start, but only once its
            // program runs on this host; a format it cannot honour is no job.
            std::string why;
            if (!log::LogFormat::compile(std::get<std::string>(parsed.values.at(option.dest)),
                                         &why))
                return "invalid log format: " + why;
        }
    }
    const auto device = parsed.values.find("device");
    if (device == parsed.values.end() || std::get<std::string>(device->second) != plan.device)
        return std::string("the options may not name another device");
    const auto image = parsed.values.find("filename");
    if (image != parsed.values.end() && std::get<std::string>(image->second) != kImagePlaceholder)
        return std::string("the options may not name a file");
    return std::nullopt;
}

}  // namespace

JobRequestOutcome parseJobRequest(const Json& params) {
    if (!params.is_object())
        return refuse("no job parameters");
    JobPlan plan;
    const auto command = params.find("command");
    if (command == params.end() || !plainText(*command))
        return refuse("no command");
    plan.command = command->get<std::string>();
    const cli::CommandDef* definition = cli::toolParser().command(plan.command);
    if (!definition)
        return refuse("unknown command");

    const auto device = params.find("device");
    if (device == params.end() || !plainText(*device))
        return refuse("no device");
    plan.device = device->get<std::string>();
    // A job runs on this machine's devices only: a name with a host would
    // have the tool connect onwards to wherever the client says.
    if (plan.device.find('@') != std::string::npos)
        return refuse("the device must be one of this machine's");

    const auto options = params.find("options");
    if (options != params.end()) {
        if (!options->is_array() || options->size() > kMaxOptions)
            return refuse("options must be a list of texts");
        for (const Json& option : *options) {
            if (!plainText(option))
                return refuse("options must be a list of texts");
            plan.options.push_back(option.get<std::string>());
        }
    }

    const auto image = params.find("image_bytes");
    if (image != params.end() && !image->is_number_unsigned())
        return refuse("image_bytes must be a number of bytes");
    const uint64_t imageBytes = image == params.end() ? 0 : image->get<uint64_t>();
    if (takesImage(*definition)) {
        if (imageBytes == 0)
            return refuse("image missing or empty");
        if (imageBytes > BleClass::MAX_IMAGE_FILE_SIZE)
            return refuse("image larger than " + std::to_string(BleClass::MAX_IMAGE_FILE_SIZE) +
                          " bytes");
    } else if (imageBytes != 0) {
        return refuse(plan.command + " takes no image");
    }
    plan.imageBytes = static_cast<size_t>(imageBytes);

    const cli::ParseResult parsed = cli::toolParser().parse(jobArguments(plan, kImagePlaceholder));
    switch (parsed.outcome) {
        case cli::ParseResult::Outcome::Run:
            break;
        case cli::ParseResult::Outcome::UsageError:
            return refuse("bad options: " + errorLine(parsed.text));
        case cli::ParseResult::Outcome::Help:
        case cli::ParseResult::Outcome::Version:
            return refuse("help and version are not jobs");
    }
    if (const auto why = forbiddenOption(*definition, parsed, plan))
        return refuse(*why);
    return {std::move(plan), {}};
}

std::vector<std::string> jobArguments(const JobPlan& plan, const std::string& imagePath) {
    std::vector<std::string> arguments{plan.command};
    if (plan.imageBytes > 0)
        arguments.push_back(imagePath);
    arguments.insert(arguments.end(), plan.options.begin(), plan.options.end());
    // Last, so that it is the device whatever the options hold; the check
    // above refuses options that name another.
    arguments.push_back("-d");
    arguments.push_back(plan.device);
    return arguments;
}

}  // namespace tav::service

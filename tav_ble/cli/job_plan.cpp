// What every client of a job does the same way, whatever carries its
// messages: checking the run before it goes, and reading the service's
// answers and the job's end.
#include <iostream>

#include "at_host.h"
#include "aux/exceptions.h"
#include "aux/utf8_path.h"
#include "commands.h"
#include "flow_steps.h"
#include "flows.h"
#include "image_file.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "serialport/port_naming.h"

namespace tav::cli {
namespace {

// An exit status is a byte; anything else a host says is no program's.
constexpr int kHighestStatus = 255;

}  // namespace

// Returns either a job ready to send or the exit status of a run that ends here. args.device must
// be set, since it is read without a check. Each step stops the run on failure, and the port
// lookup comes last, after the image has been read.
std::variant<PreparedJob, AtHostRun> prepareJob(const ParseResult& parsed, const Args& args,
                                                FlowEnv& env) {
    const std::string& portname = *args.device;
    if (portname.find('@') == std::string::npos) {
        std::cerr << toolParser().usage() << "tav_ble: error: --at-host needs a port of a "
                  << "service: -d DEVICE@HOST:PORT\n";
        return AtHostRun{EXIT_USAGE};
    }
    // Comes before the steps that report through log::error; a failure here can go only to
    // standard error and the reporter.
    if (const auto why = setupLogging(args)) {
        std::cerr << "tav_ble: " << *why << '\n';
        reporter(env).startFailure(*why);
        return AtHostRun{EXIT_FAIL};
    }
    env.logFile = args.debug_filename;
    // Stays empty for a command without a file, and the request then carries an image size of 0.
    Bytes image;
    if (args.filename) {
        if (const auto why = readImageFile(*args.filename, image)) {
            log::error("Cannot use " + *args.filename + " as an image: " + *why);
            return AtHostRun{EXIT_FAIL};
        }
        reporter(env).image(image);
    }
    std::optional<std::string> device;
    std::optional<std::string> host;
    try {
        std::tie(device, host) = resolvePortName(portname);
    } catch (const std::exception& e) {
        log::error("invalid port name " + portname + ": " + failureText(e));
        return AtHostRun{EXIT_FAIL};
    }
    // The first check proved that the '@' is there, so for COM3@box:7000 the message names COM3.
    if (!device || !host) {
        log::error("no port of " + host.value_or(portname) + " matches " +
                   portname.substr(0, portname.find('@')));
        return AtHostRun{EXIT_FAIL};
    }
    // Built before the image is moved into the result, because the request takes its size.
    JobRequest request = jobRequestFor(parsed, *device, image.size());
    return PreparedJob{*host, std::move(request), std::move(image)};
}

// True only for an object that has a "response" and whose "done" is the boolean true; a done of 1
// counts as a refusal. Each no is logged here, so the caller need not explain it again.
bool jobAnsweredYes(const Json& answer, const char* action, const std::string& host) {
    if (!answer.is_object() || !answer.contains("response")) {
        log::error("the service at " + host + " answered the " + action +
                   " request with something else");
        return false;
    }
    if (answer.contains("done") && answer["done"] == true)
        return true;
    const std::string reason = answer.contains("reason") && answer["reason"].is_string()
                                   ? log::peerText(answer["reason"].get<std::string>())
                                   : "no reason given";
    if (reason == UNKNOWN_ACTION_REASON) {
        log::error("the service at " + host +
                   " cannot run commands itself (it only relays the port): update it, or "
                   "leave out --at-host");
    } else {
        log::error("the service at " + host + " refused the job: " + reason);
    }
    return false;
}

// The reason is only logged; the status alone decides what is returned.
int jobEndStatus(const JobEvent& end, const std::string& host, const std::string& job) {
    if (end.reason)
        log::error("the job at " + host + " did not run to its end: " + log::peerText(*end.reason));
    log::info("job " + job + " at " + host + " ended with status " + std::to_string(end.status));
    // A shell sees just the low byte of a status on POSIX systems, so 256 passed on unchanged
    // would read as 0, a success.
    if (end.status < 0 || end.status > kHighestStatus) {
        log::error("the job at " + host + " ended with status " + std::to_string(end.status) +
                   ", which no program ends with; taking it as failed");
        return EXIT_FAIL;
    }
    return end.status;
}

// An empty result tells the caller to go on reading; a value is the exit status and means the job
// is over.
std::optional<int> followJobMessage(const Json& message, JobOutput& output, JobLog& log,
                                    const std::string& host, const std::string& job) {
    const auto event = parseJobEvent(message);
    if (!event) {
        // An end that cannot be read must still stop the caller, or it would wait for an end that
        // has already come. Other unreadable messages are skipped.
        if (message.is_object() && message.value("job", "") == "end") {
            log::error("the job at " + host + " sent an end without its status");
            return EXIT_FAIL;
        }
        return std::nullopt;
    }
    switch (event->kind) {
        case JobEvent::Kind::Output:
            output.add(event->data);
            return std::nullopt;
        case JobEvent::Kind::Log:
            log.add(event->data);
            return std::nullopt;
        case JobEvent::Kind::End:
            // Flushes a held line or open record first, so that the host's last words precede the
            // lines jobEndStatus logs.
            log.finish();
            return jobEndStatus(*event, host, job);
    }
    return std::nullopt;
}

JobOutput::LocalNames localNames(const Args& args) {
    JobOutput::LocalNames names{args.device.value_or(""), std::nullopt};
    // Without a file imagePath stays empty, and JobOutput then leaves the path in a result as the
    // host wrote it.
    if (args.filename)
        names.imagePath = absoluteUtf8(*args.filename);
    return names;
}

}  // namespace tav::cli

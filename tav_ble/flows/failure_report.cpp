/*
 * Turns a failure into one message that names the cause and, where one is known, the next step.
 * The text builders only compose strings; failWith logs and hands back the exit status, so a flow
 * can build its text and return in one statement. Causes on a local port are told apart by
 * searching the port's own words for fixed phrases, so a port that words its error differently
 * loses the remedy but keeps its message.
 */
#include "failure_report.h"

#include <cstdio>

#include "flows.h"
#include "log/logging.h"

namespace tav {
namespace {

bool mentions(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// "device@host" names a port of a serial service, whose failures say what
// fixes them themselves; a local port's remedy is no help there.
bool remote(const std::string& device) {
    return device.find('@') != std::string::npos;
}

// The remedy for the usual causes on a local port.
std::string_view connectRemedy(const std::string& cause) {
    // The last two are Windows' words for a port that is not there.
    if (mentions(cause, "No such file or directory") || mentions(cause, "no COM port named") ||
        mentions(cause, "no device named"))
        return ": check the name; tav_ports lists the serial ports of this machine";
    if (mentions(cause, "Permission denied"))
        return ": add your user to the dialout group (sudo adduser $USER dialout) and log in again";
    if (mentions(cause, "is busy"))
        return ": end the other program, or wait until it has finished";
    // An unlisted cause adds nothing, so the message ends with the port's own words.
    return "";
}

}  // namespace

int failWith(const FlowEnv& env, std::string_view reason) {
    if (!interrupted(env))
        log::error(reason);
    // The status is a failure even when the log line is held back, so an interrupted run does not
    // pass for a success.
    return EXIT_FAIL;
}

std::string connectFailureText(const std::string& device, long long baudrate,
                               const std::string& cause) {
    const std::string_view remedy = remote(device) ? std::string_view() : connectRemedy(cause);
    // Each remedy starts with ": " so that it joins the cause directly: a cause ending in "is
    // busy" continues as "is busy: end the other program".
    return "cannot open " + device + " at " + std::to_string(baudrate) + " baud: " + cause +
           std::string(remedy);
}

std::string portGoneText(const std::string& device, const std::string& why) {
    return "the port " + device + " is gone (" + why +
           "): the adapter was unplugged or lost its connection; plug it in again and rerun the "
           "command";
}

std::string probeFailureText(const Args& args, const ProbeOutcome& outcome) {
    // Both options must hold a value here; with -b auto the speed has to be resolved before the
    // probe.
    const std::string where = *args.device + " at " + std::to_string(*args.baudrate) + " baud";
    if (!outcome.answered) {
        return "no answer from the adapter on " + where +
               ": check the port; a board left in a radio test answers only after a reset "
               "(unplug it or press its reset); or let -b auto find the adapter's speed";
    }
    // An answer with a success status gets here only because the identity differed; otherwise the
    // name of the status is the useful detail.
    const std::string what = outcome.status == BleStatus::STATUS_SUCCESS
                                 ? std::string("another identity")
                                 : std::string(bleStatusName(outcome.status));
    return "the device on " + where + " answered, but not as the maker's BLE adapter (" + what +
           "): check that -d names the adapter and -b its speed";
}

std::string versionHex(uint32_t version) {
    // Eight digits and the terminator fit; 0x0102000A gives "0102000A", leading zero kept.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", version);
    return text;
}

}  // namespace tav

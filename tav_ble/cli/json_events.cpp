#include "json_events.h"

#include "aux/console.h"
#include "aux/json_output.h"
#include "aux/utf8_path.h"
#include "board_json.h"
#include "failure_report.h"
#include "log/logging.h"
#include "sign/digest.h"

namespace tav::cli {
namespace {

using Json = nlohmann::ordered_json;

// A progress line at most this often (seconds on the flow's clock), besides
// the first and the last of a transfer.
constexpr double kProgressInterval = 0.1;
constexpr std::string_view kTransferStep = "Writing data";

// The CRITICAL lines that name how a flow failed; any other failure is FAILED.
constexpr std::string_view kFailureWords[] = {
    "Connect port fail",
    "Disconnect - fail",
    "Invalid open file",
    "Invalid pktav file",
    "The file size is too large",
    "Invalid image_base_max or image_base_min",
    "Update bootloader - fail",
    "Unable to connect to device",
    "Failed to send string over radio",
};

bool isImageCommand(const std::string& command) {
    return command == "update" || command == "bootloader" || command == "se";
}

std::string successWord(const std::string& command) {
    if (isImageCommand(command))
        return "UPDATE OK";
    if (command == "uart")
        return "Uart ok";
    return "OK";
}

// The version the command replaces, read from a board record.
std::optional<uint32_t> commandVersion(const std::string& command, const BoardInfo& info) {
    if (command == "update")
        return info.sdk_version;
    if (command == "bootloader")
        return info.bootloader_version;
    if (command == "se")
        return info.se_version;
    return std::nullopt;
}

std::optional<std::string> lastAtLevel(const std::vector<LoggedProblem>& problems, int level) {
    for (auto it = problems.rbegin(); it != problems.rend(); ++it) {
        if (it->level == level)
            return it->message;
    }
    return std::nullopt;
}

void putVersion(Json& result, const char* key, const std::optional<uint32_t>& version) {
    if (!version)
        return;
    result[key] = *version;
    result[std::string(key) + "_text"] = versionHex(*version);
}

}  // namespace

JsonEvents::JsonEvents(std::ostream& out, const Args& args, Clock& clock, bool besideConsole)
    : out_(out), args_(args), clock_(clock), besideConsole_(besideConsole) {
    if (!besideConsole_)
        cli_Enable(false);
    cli_setGlobalStepResultHandler(
        [this](const std::string& name, const std::string& status) { step(name, status); });
}

JsonEvents::~JsonEvents() {
    cli_setGlobalStepResultHandler({});
    if (!besideConsole_)
        cli_Enable(true);
}

void JsonEvents::emit(const Json& event) {
    // Bytes from the adapter (names in its record) need not be UTF-8.
    out_ << jsonOutputText(event) << '\n';
    out_.flush();
}

void JsonEvents::step(const std::string& name, const std::string& status) {
    if (status != "OK")
        lastFailedStep_ = status;
    emit(Json{{"type", "step"}, {"name", name}, {"status", status}});
}

void JsonEvents::board(std::string_view when, const BoardInfo& info) {
    if (when == "before")
        versionBefore_ = commandVersion(args_.command, info);
    if (when == "after")
        versionAfter_ = commandVersion(args_.command, info);
    emit(boardEvent(when, info));
}

void JsonEvents::image(ByteView file) {
    image_ = LoadedImage{file.size(), hexText(pktavMd5(file), HexDigits::Lower)};
}

void JsonEvents::transfer(uint64_t done, uint64_t total) {
    written_ = done;
    const double now = clock_.now();
    const bool edge = done == 0 || done == total;
    if (!edge && lastProgress_ && now - *lastProgress_ < kProgressInterval)
        return;
    lastProgress_ = now;
    emit(Json{{"type", "progress"}, {"step", kTransferStep}, {"done", done}, {"total", total}});
}

void JsonEvents::radioPacket(int channel_index, int rssi, ByteView data, int received) {
    emit(Json{{"type", "radio"},
              {"event", "packet"},
              {"channel_index", channel_index},
              {"rssi", rssi},
              {"data", hexText(data, HexDigits::Lower)},
              {"received", received}});
}

void JsonEvents::radioUnknown(int failed) {
    emit(Json{{"type", "radio"}, {"event", "unknown"}, {"failed", failed}});
}

void JsonEvents::outcome(std::string_view line) {
    outcome_ = std::string(line);
}

void JsonEvents::startFailure(std::string_view reason) {
    startFailure_ = std::string(reason);
}

void JsonEvents::baudrateFound(int baudrate) {
    baudrateFound_ = baudrate;
}

// The word the console ends with: the command's success word; on failure the
// line the flow printed to say so, else the result word of its last failed
// step, else the CRITICAL line that named the failure, else FAILED. An `info`
// that found a generic adapter succeeds but says so.
std::string JsonEvents::statusWord(int exitStatus, bool wasInterrupted,
                                   const std::vector<LoggedProblem>& problems) const {
    if (exitStatus == 0)
        return outcome_.value_or(successWord(args_.command));
    if (wasInterrupted)
        return "INTERRUPTED";
    if (outcome_)
        return *outcome_;
    if (lastFailedStep_)
        return *lastFailedStep_;
    for (const auto& problem : problems) {
        if (problem.level < log::CRITICAL)
            continue;
        for (const std::string_view word : kFailureWords) {
            if (problem.message == word)
                return problem.message;
        }
    }
    return "FAILED";
}

// The file as the flow read it, once: a file that changes afterwards, or one
// the flow refused to read, is never read again here.
void JsonEvents::putImage(Json& result) const {
    const std::string path = absoluteUtf8(*args_.filename);
    result["image"] = Json{{"path", path}, {"bytes", image_->bytes}, {"md5", image_->md5}};
}

void JsonEvents::finish(int exitStatus, bool wasInterrupted,
                        const std::vector<LoggedProblem>& problems, double seconds) {
    Json result{{"type", "result"},
                {"command", args_.command},
                {"port", args_.device.value_or("")},
                {"status", statusWord(exitStatus, wasInterrupted, problems)},
                {"exit", exitStatus}};
    if (baudrateFound_)
        result["baud"] = *baudrateFound_;
    // The most specific reason: the flows log their own explanation at ERROR
    // after the lower layers' CRITICAL line, so the last ERROR line wins; a
    // run the user interrupted has only the CRITICAL line naming the signal.
    if (exitStatus != 0) {
        auto reason = startFailure_;
        if (!reason)
            reason = lastAtLevel(problems, log::ERROR);
        if (!reason)
            reason = lastAtLevel(problems, log::CRITICAL);
        result["error"] = reason.value_or(result["status"].get<std::string>());
    }
    result["seconds"] = seconds;
    if (isImageCommand(args_.command)) {
        if (args_.filename && image_)
            putImage(result);
        result["written"] = written_;
        putVersion(result, "version_before", versionBefore_);
        putVersion(result, "version_after", versionAfter_);
    }
    emit(result);
}

}  // namespace tav::cli

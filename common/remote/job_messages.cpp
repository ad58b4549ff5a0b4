/*
 * Builds and reads the JSON messages of a remote job, and the marked log lines that carry a level
 * along with the text. Requests go through requestText, while events are objects whose "job"
 * member names their kind: "output" and "log" carry base64 data, "end" carries a status and
 * perhaps a reason. parseJobEvent is the counterpart of the three event writers. jobLogFormat and
 * splitJobLogLine likewise belong together: a change to the order of the marks in one must be made
 * in the other.
 */
#include "remote/job_messages.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "remote/base64.h"
#include "remote/remote_messages.h"

namespace tav {
namespace {

std::string eventText(const char* kind, ByteView bytes) {
    Json message = Json::object();
    message["job"] = kind;
    message["data"] = base64Encode(bytes);
    return wireJsonText(message);
}

// None when "data" is missing, is no string or is not valid base64; parseJobEvent then rejects the
// whole event. An empty string is valid and gives no bytes.
std::optional<Bytes> dataOf(const Json& message) {
    const auto data = message.find("data");
    if (data == message.end() || !data->is_string())
        return std::nullopt;
    return base64Decode(data->get_ref<const std::string&>());
}

}  // namespace

std::string jobRequestText(const JobRequest& request) {
    Json params = Json::object();
    params["command"] = request.command;
    params["device"] = request.device;
    params["options"] = request.options;
    params["image_bytes"] = request.imageBytes;
    return requestText("job", params);
}

std::string imagePieceText(ByteView piece) {
    Json params = Json::object();
    params["data"] = base64Encode(piece);
    return requestText("image", params);
}

std::string cancelRequestText() {
    return requestText("cancel", Json::object());
}

std::string jobOutputText(ByteView bytes) {
    return eventText("output", bytes);
}

std::string jobLogText(ByteView bytes) {
    return eventText("log", bytes);
}

std::string jobEndText(int status, const std::optional<std::string>& reason) {
    Json message = Json::object();
    message["job"] = "end";
    message["status"] = status;
    // Without a reason the member is left out rather than sent as null.
    if (reason)
        message["reason"] = *reason;
    return wireJsonText(message);
}

// Gives none for an unknown kind or a missing or mistyped required member, and does not throw for
// these. Members it does not know are ignored.
std::optional<JobEvent> parseJobEvent(const Json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto kind = message.find("job");
    if (kind == message.end() || !kind->is_string())
        return std::nullopt;
    JobEvent event;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == "output" || name == "log") {
        auto data = dataOf(message);
        if (!data)
            return std::nullopt;
        event.kind = name == "output" ? JobEvent::Kind::Output : JobEvent::Kind::Log;
        event.data = std::move(*data);
        return event;
    }
    if (name != "end")
        return std::nullopt;
    const auto status = message.find("status");
    if (status == message.end() || !status->is_number_integer())
        return std::nullopt;
    event.kind = JobEvent::Kind::End;
    // A status past int's range is no program's either: it must not wrap
    // into one (2^32 into 0).
    constexpr int64_t kLowest = std::numeric_limits<int>::min();
    constexpr int64_t kHighest = std::numeric_limits<int>::max();
    // The unsigned case is tested first because get<int64_t> would turn 2^63 into a negative
    // number, which would then clamp to the lowest int. With the test, 2^32 and 2^63 both become
    // 2147483647.
    const int64_t wide = status->is_number_unsigned() && status->get<uint64_t>() > kHighest
                             ? kHighest
                             : std::clamp(status->get<int64_t>(), kLowest, kHighest);
    event.status = static_cast<int>(wide);
    // The reason is optional: one that is not a string is passed over and the event still counts.
    if (const auto reason = message.find("reason"); reason != message.end() && reason->is_string())
        event.reason = reason->get<std::string>();
    return event;
}

// With "|" standing for the mark and "%(message)s" as the user's format, a record of level 20
// saying "hello" becomes "|20|hello|hello".
std::string jobLogFormat(std::string_view userFormat) {
    const std::string mark(1, JOB_LOG_MARK);
    return mark + "%(levelno)d" + mark + "%(message)s" + mark + std::string(userFormat);
}

// Takes apart what jobLogFormat lays out. The parts are views into line, whose text must outlive
// the result. A line that does not start with a mark, one to three digits and another mark comes
// back whole, without a level.
JobLogLine splitJobLogLine(std::string_view line) {
    const JobLogLine unmarked{std::nullopt, line, true, line};
    // A level is a few digits; a longer run is no mark of ours.
    constexpr size_t kLongestLevel = 3;
    if (line.empty() || line.front() != JOB_LOG_MARK)
        return unmarked;
    const size_t end = line.find(JOB_LOG_MARK, 1);
    // end - 1 is the number of characters between the marks: "||" has none and "|1000|" has four,
    // so neither is taken for a level. The limit also keeps the sum below from overflowing.
    if (end == std::string_view::npos || end == 1 || end - 1 > kLongestLevel)
        return unmarked;
    int level = 0;
    for (const char c : line.substr(1, end - 1)) {
        if (c < '0' || c > '9')
            return unmarked;
        level = level * 10 + (c - '0');
    }
    const std::string_view rest = line.substr(end + 1);
    const size_t messageEnd = rest.find(JOB_LOG_MARK);
    // There is no third mark when the message goes on past this line, as with a line break inside
    // it. What is here is then all message, and the user's formatted text is still to come.
    if (messageEnd == std::string_view::npos)
        return {level, rest, false, {}};
    return {level, rest.substr(0, messageEnd), true, rest.substr(messageEnd + 1)};
}

}  // namespace tav

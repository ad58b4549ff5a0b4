// Messages of a job: a command that the service runs next to its device,
// on a connection of its own. The client asks with
//   {"action": "job", "params": {"command", "device", "options", "image_bytes"}}
// and, once the service has said yes ({"response": "job", "done": true,
// "job": ID}), sends the image in pieces ({"action": "image", "params":
// {"data": BASE64}}), each answered with {"response": "image", "done":
// true}. The service then streams the program's standard output and log as
// {"job": "output" | "log", "data": BASE64}, raw bytes as written, and ends
// with {"job": "end", "status": N} (and a "reason" when the job could not
// run or was lost). {"action": "cancel"} interrupts the job as Ctrl-C would.
// A service without jobs answers the first request {"response": "job",
// "done": false, "reason": "unknown action"}.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aux/bytes.h"
#include "remote/json_text.h"

namespace tav {

// The largest piece of image in one message: its base64 text stays well
// under a service's message limit.
inline constexpr size_t JOB_IMAGE_PIECE_BYTES = 512 * 1024;

// How a relay-only service refuses an action it does not know.
inline constexpr const char* UNKNOWN_ACTION_REASON = "unknown action";

struct JobRequest {
    std::string command;               // "info", "update", ...
    std::string device;                // the device name on the service's host
    std::vector<std::string> options;  // the command's options, as the tool takes them
    size_t imageBytes = 0;             // 0: the command takes no image
};

std::string jobRequestText(const JobRequest& request);
std::string imagePieceText(ByteView piece);
std::string cancelRequestText();

// What the service sends while a job runs.
struct JobEvent {
    enum class Kind { Output, Log, End };
    Kind kind = Kind::Output;
    Bytes data;                         // Output, Log
    int status = 0;                     // End
    std::optional<std::string> reason;  // End: why the job did not run its course
};

std::string jobOutputText(ByteView bytes);
std::string jobLogText(ByteView bytes);
std::string jobEndText(int status, const std::optional<std::string>& reason = std::nullopt);

// A job's log lines come back formatted by the host's tool, in the user's
// format. The client asks for each record to start with its level and its
// bare message, each ended by a mark: "\x1e40\x1eConnect port fail\x1e"
// and the line. So it can tell the host's problems (ERROR and above) from
// its chatter, and repeat them as a local run does, without parsing the
// user's format.
inline constexpr char JOB_LOG_MARK = '\x1e';
// The log format the job runs with for the user's format.
std::string jobLogFormat(std::string_view userFormat);

struct JobLogLine {
    std::optional<int> level;  // none: a line of a record that spans several
    std::string_view message;  // the record's message, or its first line
    bool messageEnds = false;  // else the message goes on in the next lines
    std::string_view text;     // after the message: the line as the user's format made it
};
// One log line of a job (without its newline), its mark taken off.
JobLogLine splitJobLogLine(std::string_view line);

// How long the service lets an interrupted job end its exchange and close
// its port before it kills it; the client waits this long and a round trip
// for the job's end.
inline constexpr std::chrono::milliseconds JOB_CANCEL_GRACE{1000};

// A job event, or none when the message is none (an answer, or something
// broken: the caller decides).
std::optional<JobEvent> parseJobEvent(const Json& message);

}  // namespace tav

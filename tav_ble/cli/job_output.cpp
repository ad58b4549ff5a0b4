/*
 * Passes the output of a job's tool on to a stream in one of two ways, fixed at construction.
 * Console bytes are escaped and written chunk by chunk, while JSON bytes gather in a buffer that
 * add() cuts at line ends, so that each whole line can be parsed. A last JSON line without its end
 * leaves the buffer only through finish().
 */
#include "job_output.h"

#include <nlohmann/json.hpp>

#include "aux/json_output.h"
#include "log/peer_text.h"

namespace tav::cli {
namespace {

using Json = nlohmann::ordered_json;

// Console output: line ends, tabs, the progress bar's redraws and its
// backspaces are the tool's own.
constexpr std::string_view kConsoleControls = "\t\r\n\b";
// A JSON line has none of its own but its end.
constexpr std::string_view kJsonControls = "\n";

}  // namespace

JobOutput::JobOutput(std::ostream& out, bool json, LocalNames names)
    : out_(out), json_(json), names_(std::move(names)) {}

void JobOutput::add(ByteView data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!json_) {
        write(log::terminalSafeText(text, kConsoleControls));
        return;
    }
    pendingLine_ += text;
    size_t start = 0;
    for (size_t end = pendingLine_.find('\n'); end != std::string::npos;
         end = pendingLine_.find('\n', start)) {
        passJsonLine(std::string_view(pendingLine_).substr(start, end - start));
        start = end + 1;
    }
    // Erased only after the loop, because the views given to passJsonLine point into this buffer;
    // with no line end found, start is 0 and all of it waits.
    pendingLine_.erase(0, start);
}

void JobOutput::finish() {
    if (pendingLine_.empty())
        return;
    // This rest goes out unparsed, so it changes neither resultWritten_ nor written_.
    write(log::terminalSafeText(pendingLine_, {}));
    pendingLine_.clear();
}

void JobOutput::passJsonLine(std::string_view line) {
    // With exceptions off, a line that is not JSON gives a discarded value, fails both object
    // tests and is passed on escaped.
    Json event = Json::parse(line, nullptr, false);
    if (event.is_object() && event.value("type", "") == "result") {
        resultWritten_ = true;
        event["port"] = names_.port;
        if (const auto image = event.find("image"); image != event.end() && image->is_object()) {
            if (names_.imagePath)
                (*image)["path"] = *names_.imagePath;
        }
        write(jsonOutputText(event) + '\n');
        return;
    }
    if (event.is_object() && event.value("type", "") == "progress") {
        if (const auto done = event.find("done"); done != event.end() && done->is_number_unsigned())
            written_ = done->get<uint64_t>();
    }
    write(log::terminalSafeText(line, {}) + std::string(kJsonControls));
}

void JobOutput::write(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
}

}  // namespace tav::cli

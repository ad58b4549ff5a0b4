/*
 * Rebuilds log records from the bytes of a job and writes them to the local log. Bytes gather in
 * pending_ until a newline completes a line, and a record whose message spans several lines waits
 * in open_ for its closing mark. Call finish after the last add, or an unterminated line or open
 * record is lost.
 */
#include "job_log.h"

#include "log/logging.h"
#include "log/peer_text.h"
#include "remote/job_messages.h"

namespace tav::cli {
namespace {

// Tabs are the only control a log line of the tool's own holds.
std::string shown(std::string_view text) {
    return log::terminalSafeText(text, "\t");
}

void appendKept(std::string& message, std::string_view more) {
    // Text beyond the limit is dropped: with 10 bytes of room, a 30-byte piece keeps its first 10.
    const size_t room =
        JobLog::MAX_MESSAGE_BYTES - std::min(message.size(), JobLog::MAX_MESSAGE_BYTES);
    message.append(more.substr(0, room));
}

}  // namespace

void JobLog::add(ByteView data) {
    // Calls need not match lines: "ab\ncd" passes on "ab" and keeps "cd" for the next call.
    pending_.append(data.begin(), data.end());
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n', start)) {
        line(std::string_view(pending_).substr(start, end - start));
        start = end + 1;
    }
    pending_.erase(0, start);
}

void JobLog::finish() {
    // The tail goes through line() first, since it may itself close or open a record.
    if (!pending_.empty())
        line(pending_);
    pending_.clear();
    if (open_) {
        // Cut short: its message is all there is of it.
        log::writeFormatted(shown(open_->message) + '\n');
        open_.reset();
    }
}

void JobLog::line(std::string_view text) {
    // Inside an open record the text up to the mark continues the message, and what follows the
    // mark is the formatted line. The newline that add() cut off is put back first.
    if (open_) {
        const size_t end = text.find(JOB_LOG_MARK);
        appendKept(open_->message, "\n");
        appendKept(open_->message, text.substr(0, end));
        if (end == std::string_view::npos)
            return;
        log::writeFormatted(open_->level, shown(text.substr(end + 1)) + '\n',
                            shown(open_->message));
        open_.reset();
        return;
    }
    const JobLogLine split = splitJobLogLine(text);
    if (!split.level) {
        log::writeFormatted(shown(split.text) + '\n');
    } else if (!split.messageEnds) {
        open_ = OpenRecord{*split.level, {}};
        appendKept(open_->message, split.message);
    } else {
        log::writeFormatted(*split.level, shown(split.text) + '\n', shown(split.message));
    }
}

}  // namespace tav::cli

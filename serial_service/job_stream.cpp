#include "job_stream.h"

#include <algorithm>

#include "remote/job_messages.h"

namespace tav::service {
namespace {

// A log record's first line: the mark, the level's digits, the mark (see
// jobLogFormat). Other lines go on the record before them.
bool startsRecord(std::string_view line) {
    if (line.size() < 3 || line.front() != JOB_LOG_MARK)
        return false;
    const size_t end = line.find(JOB_LOG_MARK, 1);
    return end != std::string_view::npos && end > 1 &&
           std::all_of(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The level of a record's first line (startsRecord holds).
int recordLevel(std::string_view line) {
    int level = 0;
    for (size_t i = 1; i < line.size() && line[i] != JOB_LOG_MARK; ++i)
        level = std::min(level * 10 + (line[i] - '0'), 1000);
    return level;
}

// Records at WARNING and above say why a job failed; they are kept past the
// log's bound (up to twice it) while the chatter around them is dropped.
constexpr int kKeptLevel = 30;

// A record at WARNING in the job log's form; the user's part of the line is
// the message alone, the service knowing nothing of the user's format.
std::string droppedNotice(size_t lines) {
    const std::string mark(1, JOB_LOG_MARK);
    const std::string message = "the service dropped " + std::to_string(lines) +
                                " log lines of the job here: its client read too slowly";
    return mark + "30" + mark + message + mark + message + "\n";
}

std::string overlay(std::string_view text) {
    std::string line;
    size_t column = 0;
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (column < line.size())
            line[column] = c;
        else
            line.push_back(c);
        ++column;
    }
    return line;
}

}  // namespace

std::string mergedRedraws(std::string_view line) {
    const size_t lastReturn = line.rfind('\r');
    if (lastReturn == std::string_view::npos)
        return std::string(line);
    const std::string_view last = line.substr(lastReturn + 1);
    const std::string before = overlay(line.substr(0, lastReturn));
    // The last redraw covers all before it: the usual case, a bar redrawn
    // at its full width.
    if (last.size() >= before.size())
        return "\r" + std::string(last);
    return "\r" + before + "\r" + std::string(last);
}

void JobStream::compact() {
    // Only the text after the last line end can be redrawn; its part before
    // the first '\r' goes on wherever the line stood, so it stays as it is.
    const size_t lastLineEnd = output_.rfind('\n');
    const size_t lineStart = lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1;
    const size_t firstReturn = output_.find('\r', lineStart);
    if (firstReturn == std::string::npos ||
        output_.find('\r', firstReturn + 1) == std::string::npos)
        return;
    const std::string merged = mergedRedraws(std::string_view(output_).substr(firstReturn));
    output_.replace(firstReturn, std::string::npos, merged);
}

void JobStream::addOutput(ByteView bytes) {
    output_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    notePeak();
}

void JobStream::addLog(ByteView bytes) {
    logPartial_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t start = 0;
    for (size_t end = logPartial_.find('\n'); end != std::string::npos;
         end = logPartial_.find('\n', start)) {
        addLogLine(logPartial_.substr(start, end + 1 - start));
        start = end + 1;
    }
    logPartial_.erase(0, start);
    // A line without end that outgrows the bound is taken as it is.
    if (logPartial_.size() > limits_.logBytes) {
        addLogLine(std::move(logPartial_));
        logPartial_.clear();
    }
    notePeak();
}

void JobStream::addLogLine(std::string line) {
    if (startsRecord(line)) {
        const size_t room =
            recordLevel(line) >= kKeptLevel ? 2 * limits_.logBytes : limits_.logBytes;
        droppingRecord_ = logBytes_ + line.size() > room;
    } else if (!droppingRecord_ && logBytes_ + line.size() > 3 * limits_.logBytes) {
        droppingRecord_ = true;  // one record without end: cut it rather than grow
    }
    if (droppingRecord_) {
        ++dropped_;
        ++droppedTotal_;
        return;
    }
    if (dropped_ > 0 && startsRecord(line)) {
        std::string notice = droppedNotice(dropped_);
        dropped_ = 0;
        logBytes_ += notice.size();
        log_.push_back(std::move(notice));
    }
    logBytes_ += line.size();
    log_.push_back(std::move(line));
}

void JobStream::end(std::string endMessage) {
    if (!logPartial_.empty()) {
        addLogLine(std::move(logPartial_));
        logPartial_.clear();
    }
    end_ = std::move(endMessage);
}

std::optional<std::string> JobStream::take() {
    if (!output_.empty()) {
        const size_t size = std::min(output_.size(), limits_.messageBytes);
        std::string message =
            jobOutputText(ByteView(reinterpret_cast<const uint8_t*>(output_.data()), size));
        output_.erase(0, size);
        return message;
    }
    if (dropped_ > 0 && (log_.empty() || end_)) {
        // Dropped at the end, with nothing after to carry the notice.
        std::string notice = droppedNotice(dropped_);
        dropped_ = 0;
        logBytes_ += notice.size();
        log_.push_back(std::move(notice));
    }
    if (!log_.empty()) {
        std::string data;
        while (!log_.empty() &&
               (data.empty() || data.size() + log_.front().size() <= limits_.messageBytes)) {
            data += log_.front();
            logBytes_ -= log_.front().size();
            log_.pop_front();
        }
        return jobLogText(ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    }
    if (end_) {
        std::string message = std::move(*end_);
        end_.reset();
        return message;
    }
    return std::nullopt;
}

void JobStream::notePeak() {
    peak_ = std::max(peak_, waitingBytes());
}

}  // namespace tav::service

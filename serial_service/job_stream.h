// What a job sends its client, shaped so that a client that reads slowly,
// or not at all for a while, changes nothing for the job: the job's output
// and log are taken as they come (the program never waits for the client),
// and what waits for the client stays bounded.
// - Standard output arrives whole and in order, as written while the
//   client keeps up. What has to wait gets its redraws of a line in place
//   (a progress bar's "\r...") merged into the text that shows the same
//   (compact()), so a long transfer waits as one line.
// - The log keeps whole records up to its bound; records past it are
//   dropped, and a record saying how many takes their place. Records at
//   WARNING and above (why a job failed) are kept up to twice the bound.
// - The end comes last, after everything else.
// Standard output beyond its own bound (a program that prints lines without
// end) means the client is too far behind: overflowed() says so.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav::service {

class JobStream {
  public:
    struct Limits {
        size_t outputBytes = 4 << 20;
        size_t logBytes = 256 << 10;
        // Raw bytes in one output or log message.
        size_t messageBytes = 64 << 10;
    };

    explicit JobStream(Limits limits) : limits_(limits) {}
    JobStream() : JobStream(Limits{}) {}

    void addOutput(ByteView bytes);
    // Merges the redraws in the output that waits: for a client that is
    // behind, whose backlog is full.
    void compact();
    void addLog(ByteView bytes);
    // The job's end message (jobEndText); what was added before goes first.
    void end(std::string endMessage);

    // The next message for the client, in order: output, then the log, then
    // the end. None when nothing waits.
    std::optional<std::string> take();

    bool overflowed() const { return output_.size() > limits_.outputBytes; }
    // Nothing waits for the client, the end included.
    bool empty() const {
        return output_.empty() && log_.empty() && logPartial_.empty() && dropped_ == 0 && !end_;
    }
    // Bytes waiting, and the most that ever waited.
    size_t waitingBytes() const { return output_.size() + logBytes_ + logPartial_.size(); }
    size_t peakBytes() const { return peak_; }
    size_t droppedLogLines() const { return droppedTotal_; }

  private:
    void addLogLine(std::string line);
    void notePeak();

    Limits limits_;
    std::string output_;
    std::deque<std::string> log_;  // whole lines, each with its line end
    size_t logBytes_ = 0;
    std::string logPartial_;       // a line whose end has not come yet
    bool droppingRecord_ = false;  // the lines of a dropped record follow
    size_t dropped_ = 0;           // lines dropped since the last notice
    size_t droppedTotal_ = 0;
    std::optional<std::string> end_;
    size_t peak_ = 0;
};

// The text a terminal shows for text written over one line: each '\r'
// returns to the line's start, later characters cover earlier ones. The
// result starts with '\r' and leaves the cursor where the original did.
std::string mergedRedraws(std::string_view line);

}  // namespace tav::service

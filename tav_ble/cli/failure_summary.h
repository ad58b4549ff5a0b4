// A failed run whose log goes to a file still says why on standard error:
// the problems logged during the run (ERROR and above) are kept and, at the
// end, repeated there with the file's name. A run that logs a storm of them
// (a port failing for hours) keeps the first few, where the cause is, and
// the latest, where the outcome is.
#pragma once

#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tav::cli {

// One logged problem: its level (log::ERROR or above) and its message.
struct LoggedProblem {
    int level;
    std::string message;
};

class FailureSummary {
  public:
    // Watches the log from now until destruction.
    FailureSummary();
    ~FailureSummary();
    FailureSummary(const FailureSummary&) = delete;
    FailureSummary& operator=(const FailureSummary&) = delete;

    static constexpr size_t KEPT_OLDEST = 16;
    static constexpr size_t KEPT_LATEST = 64;

    // The problems logged so far with their levels, oldest first; of more
    // than KEPT_OLDEST + KEPT_LATEST, the first and the last of them.
    std::vector<LoggedProblem> records() const;

    // Writes the last few problems and where the log is to `out`.
    void write(std::ostream& out, const std::string& logFile) const;

  private:
    mutable std::mutex mutex_;  // the remote port's worker logs too
    std::vector<LoggedProblem> oldest_;
    std::deque<LoggedProblem> latest_;
};

}  // namespace tav::cli

/*
 * Observes the log for the lifetime of the object and keeps the problems in two stores: one fills
 * up once and then stays as it is, the other is a sliding window over what follows. Readers work
 * on a joined copy taken under the mutex.
 */
#include "failure_summary.h"

#include "log/logging.h"

namespace tav::cli {
namespace {

// Enough for the cause and its consequences; a storm of port errors is cut.
constexpr size_t kShownProblems = 5;

}  // namespace

FailureSummary::FailureSummary() {
    // The callback holds `this`, so the object must stay at its address until the destructor
    // removes the callback.
    log::setObserver([this](int level, std::string_view message) {
        if (level < log::ERROR)
            return;
        std::lock_guard lock(mutex_);
        if (oldest_.size() < KEPT_OLDEST) {
            oldest_.push_back({level, std::string(message)});
            return;
        }
        // Of 100 problems, 1 to 16 stay in oldest_ and 37 to 100 in latest_; 17 to 36 are dropped.
        if (latest_.size() == KEPT_LATEST)
            latest_.pop_front();
        latest_.push_back({level, std::string(message)});
    });
}

FailureSummary::~FailureSummary() {
    log::setObserver({});
}

std::vector<LoggedProblem> FailureSummary::records() const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedProblem> kept = oldest_;
    kept.insert(kept.end(), latest_.begin(), latest_.end());
    return kept;
}

void FailureSummary::write(std::ostream& out, const std::string& logFile) const {
    const std::vector<LoggedProblem> all = records();
    // With 12 records the loop starts at index 7. The comparison keeps the unsigned subtraction
    // from wrapping when there are fewer than five.
    const size_t first = all.size() > kShownProblems ? all.size() - kShownProblems : 0;
    for (size_t i = first; i < all.size(); ++i)
        out << "tav_ble: " << all[i].message << '\n';
    out << "tav_ble: failed; the log is in " << logFile << '\n';
    out.flush();
}

}  // namespace tav::cli

/*
 * Gives each kind its own window, opened by a line rather than by a timer, and two counts.
 */
#include "log_throttle.h"

#include "log/logging.h"

namespace tav::service {

bool LogThrottle::write(int level, std::string_view kind, const std::string& message) {
    const auto now = now_();
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) {
        found = kinds_.emplace(std::string(kind), Kind{now, 0, 0}).first;
    }
    Kind& state = found->second;
    if (now - state.windowStart >= interval_) {
        // The suppressed count outlives the window, for the next written line to report.
        state.windowStart = now;
        state.written = 0;
    }
    // With the defaults, of lines at 0, 3 and 12 s the second is held back and the third reports
    // 1.
    if (state.written >= burst_) {
        ++state.suppressed;
        return false;
    }
    std::string line = message;
    if (state.suppressed > 0) {
        line += " (" + std::to_string(state.suppressed) + " more like it not logged)";
    }
    ++state.written;
    state.suppressed = 0;
    log::write(level, line);
    return true;
}

}  // namespace tav::service

// Repeated log lines of one kind (a failing accept, refused clients, a
// client's malformed requests) go out at most a few times per interval, so
// a peer or a starved machine cannot fill the disk with them; the next line
// that goes out says how many were left out. Used on one thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tav::service {

class LogThrottle {
  public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    explicit LogThrottle(std::chrono::milliseconds interval = std::chrono::seconds(10),
                         size_t burst = 1, Now now = std::chrono::steady_clock::now)
        : interval_(interval), burst_(burst), now_(std::move(now)) {}

    // Whether the line was written.
    bool write(int level, std::string_view kind, const std::string& message);

  private:
    struct Kind {
        std::chrono::steady_clock::time_point windowStart;
        size_t written = 0;  // in the current window
        size_t suppressed = 0;
    };
    std::chrono::milliseconds interval_;
    size_t burst_;
    Now now_;
    std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace tav::service

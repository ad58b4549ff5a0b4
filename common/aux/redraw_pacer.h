// How often a console is redrawn. A progress bar redraws its line once per
// piece of a transfer, hundreds of times a second; a terminal that pays for
// each write (Windows' console, above all under Wine) then spends longer
// drawing than the transfer takes. A redraw in place (text without a line
// end) that comes within the interval of the last write waits, and goes out
// with whatever comes next, or once the interval is over: the console shows
// every state it would have shown for at least that long, and each finished
// line at once.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tav {

class RedrawPacer {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{100};

    explicit RedrawPacer(std::chrono::milliseconds interval = DEFAULT_INTERVAL)
        : interval_(interval) {}

    // Whether text pending at a flush goes out now: anything that ends or
    // holds a line, and a redraw once the interval since the last write is
    // over. Otherwise it waits until due().
    bool writeNow(std::string_view pending, Clock::time_point now) const {
        if (pending.find('\n') != std::string_view::npos)
            return true;
        return !lastWrite_ || now - *lastWrite_ >= interval_;
    }

    void wrote(Clock::time_point now) { lastWrite_ = now; }

    // When text held back by writeNow goes out at the latest.
    Clock::time_point due() const {
        return lastWrite_ ? *lastWrite_ + interval_ : Clock::time_point::min();
    }

  private:
    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> lastWrite_;
};

}  // namespace tav

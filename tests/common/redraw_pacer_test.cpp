// The pace of console redraws: finished lines go out at once, redraws in
// place at most once per interval, and none is held past it.
#include "aux/redraw_pacer.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using namespace std::chrono_literals;
using Clock = RedrawPacer::Clock;

// The pending text, the time since the last write, and whether the text may go out at that moment.
// The name also labels the test case.
struct PaceCase {
    const char* what;
    const char* pending;
    std::chrono::milliseconds sinceLastWrite;
    bool writeNow;
};

class RedrawPacerTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(RedrawPacerTest, DecidesWhetherPendingTextGoesOutNow) {
    const PaceCase& c = GetParam();
    RedrawPacer pacer(40ms);
    // Time is passed in rather than read from the clock, so the cases are exact to the millisecond
    // and nothing sleeps.
    const Clock::time_point start{};
    pacer.wrote(start);
    EXPECT_EQ(pacer.writeNow(c.pending, start + c.sinceLastWrite), c.writeNow);
}

// A line end anywhere in the text releases all of it, even with a redraw behind it. Without one
// the interval decides: 39 ms waits, 40 ms goes out. Several redraws in a row count no more than
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedrawPacerTest,
    ::testing::Values(PaceCase{"line_end_at_once", "\rstep ...... OK\n", 0ms, true},
                      PaceCase{"line_end_inside", "done\n\rbar [=>  ]", 1ms, true},
                      PaceCase{"redraw_within_interval_waits", "\rbar [==>  ]", 39ms, false},
                      PaceCase{"redraw_after_interval", "\rbar [==>  ]", 40ms, true},
                      PaceCase{"several_redraws_waiting", "\rbar [=> ]\rbar [==>]", 10ms, false}),
    [](const auto& info) { return std::string(info.param.what); });

// No write has been reported yet, so there is no interval to wait for.
TEST(RedrawPacer, TheFirstWriteGoesOutAtOnce) {
    const RedrawPacer pacer;
    EXPECT_TRUE(pacer.writeNow("\rbar", Clock::now()));
}

// Last write at 5 ms plus an interval of 40 gives 45: at 44 the text is held, and at due() itself
// it goes. A caller can therefore sleep until due() and write without a second wait.
TEST(RedrawPacer, AHeldRedrawIsDueOneIntervalAfterTheLastWrite) {
    RedrawPacer pacer(40ms);
    const Clock::time_point start{};
    pacer.wrote(start + 5ms);
    EXPECT_EQ(pacer.due(), start + 45ms);
    EXPECT_FALSE(pacer.writeNow("\rbar", start + 44ms));
    EXPECT_TRUE(pacer.writeNow("\rbar", pacer.due()));
}

}  // namespace
}  // namespace tav

/*
 * Drives a LogThrottle of two lines per kind and ten seconds with a clock the test moves by hand,
 * so no window has to be waited out.
 */
#include "log_throttle.h"

#include <gtest/gtest.h>

#include "log/logging.h"
#include "log_capture.h"

namespace tav::service {
namespace {

TEST(LogThrottle, KindsHaveTheirOwnBudgetAndTheNextLineCountsWhatWasLeftOut) {
    test::LogCapture log;
    auto now = std::chrono::steady_clock::time_point{};
    LogThrottle throttle(std::chrono::seconds(10), 2, [&] { return now; });
    int written = 0;
    for (int i = 0; i < 10; ++i)
        written += throttle.write(log::ERROR, "accept", "accept failed") ? 1 : 0;
    EXPECT_EQ(written, 2);
    EXPECT_TRUE(throttle.write(log::ERROR, "refused", "refused client"));
    EXPECT_EQ(log.count("accept failed"), 2u);
    // A later window: the first line of the kind says how many were dropped.
    now += std::chrono::seconds(9);
    // Still inside the window at 9 s, so this refusal joins the eight from the loop and makes the
    // nine reported below.
    EXPECT_FALSE(throttle.write(log::ERROR, "accept", "accept failed"));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(throttle.write(log::ERROR, "accept", "accept failed"));
    EXPECT_TRUE(log.contains("accept failed (9 more like it not logged)"));
}

}  // namespace
}  // namespace tav::service

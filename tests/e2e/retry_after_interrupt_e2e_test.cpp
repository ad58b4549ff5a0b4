// Ctrl-C in the middle of an update and the same update started again at
// once, as on a bench: the adapter may still be sending the answer to the
// flash write that was cut short, and it holds part of the image. Each new
// run must get to its own transfer, and the one left to finish installs the
// image.
#include "e2e_support.h"

namespace tav::test {
namespace {

// 512 flash writes: on the paced line at 115200 baud the transfer lasts
// seconds, while a run reaches its first bars in a fraction of one.
constexpr size_t kImageSize = 16384;
// The default board's window ends at 0x7C000 with 0x2000-byte pages.
constexpr int kImageStart = 0x7C000 - 0x4000;
constexpr int kInterruptedRuns = 10;

TEST_F(EndToEnd, UpdateStartedRightAfterAnInterruptedOneGoesThrough) {
    const std::string file = writeImage("e2e_retry.bin", kImageSize);
    // The default restart time: a soft reset that installed the half image
    // would leave the board record request that follows it unanswered.
    SimProcess sim({"--pace"});
    RunOptions interrupted;
    // The bar moves past 0 % once a flash write has been answered, so the
    // adapter holds part of the image when the signal comes; it comes only
    // after the board record was read.
    interrupted.interruptAfterOutput = "] (1%)";
    interrupted.timeout = 60;
    for (int run = 1; run <= kInterruptedRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult cut = runTool({"update", file, "-d", sim.devicePath()}, interrupted);
        ASSERT_FALSE(cut.timedOut);
        ASSERT_TRUE(cut.interruptedAt) << cut.out << cut.err;
        EXPECT_EQ(cut.status, 255);
        EXPECT_TRUE(cut.out.ends_with(stepLine("Writing data", "INTERRUPTED"))) << cut.out;
    }

    RunOptions whole;
    whole.timeout = 120;
    const RunResult last = runTool({"update", file, "-d", sim.devicePath()}, whole);
    EXPECT_EQ(last.status, 0) << last.out << last.err;
    EXPECT_TRUE(last.out.ends_with(stepLine("UPDATE") + stepLine("Close port"))) << last.out;

    ASSERT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    // Only the last run's trigger installed anything, and it installed the
    // whole image.
    EXPECT_EQ((*dump)["restarts"], 1);
    std::string image;
    for (size_t i = 0; i < kImageSize; ++i)
        image += imageByte(i);
    EXPECT_EQ((*dump)["flash"],
              nlohmann::json::array({{{"address", kImageStart}, {"data", hexOf(image)}}}));
}

}  // namespace
}  // namespace tav::test

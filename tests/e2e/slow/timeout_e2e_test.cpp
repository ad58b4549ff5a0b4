// Real-time case: an adapter that never comes back after the update trigger.
// The tool probes for 30 seconds, then reports TIMEOUT.
#include <fstream>

#include "e2e_support.h"

namespace tav::test {
namespace {

using SlowEndToEnd = EndToEnd;

TEST_F(SlowEndToEnd, AdapterThatNeverComesBackTimesOut) {
    const std::string file = ::testing::TempDir() + "e2e_timeout.bin";
    std::ofstream(file, std::ios::binary) << "image";
    SimProcess sim({"--after-restart", "never"});
    RunOptions options;
    options.timeout = 60;
    const RunResult run = runTool({"update", file, "-d", sim.devicePath()}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);
    EXPECT_GE(run.seconds, 30.0);
    EXPECT_LT(run.seconds, 35.0);
    const std::string tail = "\n" + stepLine("", "TIMEOUT");
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

}  // namespace
}  // namespace tav::test

// `update`, `se` and `uart` through the real binaries: the tool writes into
// the simulator's flash over a pseudo-terminal and waits for its restart.
#include <regex>

#include "e2e_support.h"

namespace tav::test {
namespace {

// Runs the built tool against a simulated adapter and checks both sides of each run: the exit
// status and printed text of the tool, then the flash, commands and serial speed in the
// simulator's dump. The dump is read only after sim.stop() has returned. This helper gives the
// expected flash content as hex text, the form the dump holds it in.
std::string imageHex(size_t size) {
    std::string image;
    for (size_t i = 0; i < size; ++i)
        image += imageByte(i);
    return hexOf(image);
}

using UpdateEndToEnd = EndToEnd;

TEST_F(UpdateEndToEnd, ApplicationImageLandsAtTheTopOfTheWindow) {
    const std::string file = writeImage("e2e_app.bin", 100);
    SimProcess sim({"--restart-time", "0.3"});
    const RunResult run = runTool({"update", file, "-d", sim.devicePath()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const std::string head = smallUpdateHead();
    const std::string tail = grownUpdateTail();
    // The subtractions below are unsigned, so an output that is too short must end the test here
    // instead of wrapping round.
    ASSERT_GE(run.out.size(), head.size() + tail.size());
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    const std::string wait =
        run.out.substr(head.size(), run.out.size() - head.size() - tail.size());
    EXPECT_TRUE(std::regex_match(wait, updateWaitLines())) << wait;
    EXPECT_EQ(run.err, "");

    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    ASSERT_EQ((*dump)["flash"].size(), 1U);
    // One page below the window's end: 0x7C000 - 0x2000 = 0x7A000.
    EXPECT_EQ((*dump)["flash"][0]["address"], 0x7A000);
    EXPECT_EQ((*dump)["flash"][0]["data"], imageHex(100));
    // The update trigger: CRC, then 0x7A000 little-endian.
    bool triggered = false;
    // substr(4) drops the two CRC bytes, which are four hex digits. The flag makes the test fail
    // when no trigger was recorded at all, which the loop alone would let pass.
    for (const auto& command : (*dump)["commands"]) {
        if (command["opcode"] == 0xFF08) {
            EXPECT_EQ(command["parameters"].get<std::string>().substr(4), "00A00700");
            triggered = true;
        }
    }
    EXPECT_TRUE(triggered);
}

TEST_F(UpdateEndToEnd, SameVersionAfterTheRestartIsRefused) {
    const std::string file = writeImage("e2e_same.bin", 10);
    SimProcess sim({"--restart-time", "0.2", "--after-restart", "unchanged"});
    const RunResult run = runTool({"se", file, "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 255);
    const std::string tail = "\n\t\tSE VERSION: \t\t00010002\n" + stepLine("", "NOT UPDATE");
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
}

// The expected output already holds the version line, so the port is opened and the board read
// before the file is tried.
TEST_F(UpdateEndToEnd, FileThatCannotBeReadStopsBeforeTheTransfer) {
    SimProcess sim;
    const RunResult run = runTool({"update", "no-such-image.bin", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, stepLine("Openning port") + "\t\tAPP VERSION: \t\t02030003\n");
    EXPECT_NE(run.err.find("]  Invalid open file\n"), std::string::npos) << run.err;
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_TRUE((*sim.dump())["flash"].empty());
}

TEST_F(UpdateEndToEnd, UartSpeedIsSetAndThePortReopenedAtIt) {
    SimProcess sim;
    const RunResult run = runTool({"uart", "921600", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, stepLine("Openning port") + stepLine("Close port") +
                           stepLine("Openning port") + "Uart ok\n" + stepLine("Close port"));
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_EQ((*sim.dump())["uart_speed"], 921600);

    // From now on the adapter is reached at the new speed.
}

}  // namespace
}  // namespace tav::test

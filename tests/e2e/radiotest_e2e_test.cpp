// `radiotest` through the real binaries: the vendor command over HCI, then the
// Serial API link on the same pseudo-terminal.
#include "e2e_support.h"

namespace tav::test {
namespace {

using RadiotestEndToEnd = EndToEnd;

TEST_F(RadiotestEndToEnd, PacketStreamHoldsThePortForTheDurationAndAHalf) {
    SimProcess sim;
    const RunResult run = runTool({"radiotest", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, stepLine("Openning port") + stepLine("Close port") +
                           stepLine("Openning port") + stepLine("Close port"));
    EXPECT_GE(run.seconds, 1.5);
    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["radio_test"]["mode"], 4);
    EXPECT_EQ((*dump)["radio_test"]["region"], 249);
    EXPECT_EQ((*dump)["radio_test"]["channel"], 11);
    EXPECT_EQ((*dump)["radio_test"]["power"], 180);
    EXPECT_EQ((*dump)["radio_test"]["duration_ms"], 1000);
    for (const auto& command : (*dump)["commands"]) {
        if (command["opcode"] == 0xFF07) {
            EXPECT_EQ(command["parameters"], "EFA704F90BB4000003E8");
        }
    }
}

// The board stays in its radio test, deaf to HCI until it is reset: the
// next command's warning says so, on one line.
TEST_F(RadiotestEndToEnd, TheNextInfoSaysTheBoardWantsAReset) {
    SimProcess sim;
    ASSERT_EQ(runTool({"radiotest", "-d", sim.devicePath()}).status, 0);
    const RunResult run = runTool({"info", "-d", sim.devicePath(), "-dbg", "WARNING"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("]  no answer from the adapter on " + sim.devicePath() +
                           " at 115200 baud: check the port; a board left in a radio test "
                           "answers only after a reset (unplug it or press its reset); or let -b "
                           "auto find the adapter's speed\n"),
              std::string::npos)
        << run.err;
}

TEST_F(RadiotestEndToEnd, ModemModePrintsPacketsUntilInterrupted) {
    SimProcess sim({"--notification-interval", "0.1"});
    RunOptions options;
    options.interruptAfterOutput = "Radio rx ok: 2\n";
    options.timeout = 20;
    const RunResult run = runTool({"radiotest", "-d", sim.devicePath(), "-m", "MODEM", "-dbg",
                                   "DEBUG", "-dbgf", "%(message)s"},
                                  options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string packet =
        "Radio channelHoppingChannelIndex: 0x0\nRadio rssi: 196\n"
        " 0B 0F 0E 11 22 33 44 55 0F 77 88 99 AA BB CC DD EE\n";
    const std::string head = stepLine("Openning port") + stepLine("Close port") +
                             stepLine("Openning port") + packet + "Radio rx ok: 1\n\n" + packet +
                             "Radio rx ok: 2\n\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_EQ(run.out.substr(run.out.size() - stepLine("Close port").size()),
              stepLine("Close port"));
    // The test packet request, then the closing soft reset frame.
    EXPECT_NE(
        run.err.find(
            ">>  01 19 00 2B AB CD 00 00 11 0B 0F 0E 11 22 33 44 55 0F 77 88 99 AA BB CC DD EE"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(">>  01 03 00 08 F4\n"), std::string::npos) << run.err;
}

// The adapter pulled out while packets come: the reception ends at once
// (every read would fail from then on) and says the port is gone.
TEST_F(RadiotestEndToEnd, ModemModeEndsWhenTheAdapterGoes) {
    SimProcess sim({"--notification-interval", "0.1"});
    RunOptions options;
    options.whenOutput = RunOptions::OutputTrigger{"Radio rx ok: 2\n", [&] { sim.stop(); }};
    options.timeout = 20;
    const RunResult run = runTool({"radiotest", "-d", sim.devicePath(), "-m", "MODEM"}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_NE(run.err.find("]  the port " + sim.devicePath() + " is gone ("), std::string::npos)
        << run.err;
}

TEST_F(RadiotestEndToEnd, OutOfRangeValuesAreUsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"radiotest", "-d", "x", "-c", "300"},
          {"radiotest", "-d", "x", "-p", "-1"},
          {"radiotest", "-d", "x", "-t", "-1"},
          {"radiotest", "-d", "x", "-c", "0x0B"}}) {
        const RunResult run = runTool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: tav_ble radiotest"), std::string::npos);
    }
}

}  // namespace
}  // namespace tav::test

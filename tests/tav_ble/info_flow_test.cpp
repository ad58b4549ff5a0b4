#include <gtest/gtest.h>

#include "ble.h"
#include "flow_fixture.h"

namespace tav::test {
namespace {

using InfoFlowTest = FlowTest;

TEST_F(InfoFlowTest, BuildTimeBeyondTheCalendarStillPrintsTheRest) {
    config.board.timeStamp = 0xFFFFFFFFFFFFFFFFULL;
    EXPECT_EQ(run({"info", "-d", "sim"}), 0);
    const std::string out = console.str();
    EXPECT_NE(out.find("\t\tBUILD DATETIME: \tout of range (18446744073709551615 s)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\t\tCHIP UUID: \t0011223344556677\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - stepLine("Close port").size()), stepLine("Close port"));
}

TEST_F(InfoFlowTest, AdapterAnswerFaultsNeverFailTheCommand) {
    // Each fault spoils the board record's answer; info still ends normally.
    for (sim::Fault fault :
         {sim::Fault::Noise, sim::Fault::Silence, sim::Fault::WrongCrc, sim::Fault::VendorStatus,
          sim::Fault::CommandStatus, sim::Fault::WrongOpcode, sim::Fault::Truncated,
          sim::Fault::CompleteStatus}) {
        adapter.reset();
        config = {};
        config.faults.push_back({fault, BleClass::OPCODE_VENDOR_BOARD_INFO, -1});
        console.str("");
        EXPECT_EQ(run({"info", "-d", "sim"}), 0);
        const bool noise_only =
            fault == sim::Fault::Noise;  // noise before a good answer is skipped
        EXPECT_EQ(console.str().find("CHIP UUID") != std::string::npos, noise_only)
            << sim::faultName(fault);
    }
}

TEST_F(InfoFlowTest, OverlongRecordIgnoresTheExtraBytes) {
    config.board.answerLength = 200;
    EXPECT_EQ(run({"info", "-d", "sim"}), 0);
    EXPECT_NE(console.str().find("\t\tCHIP: \t\tEFR32MG21A020F1024IM32\n"), std::string::npos);
}

// A Ctrl-C (or the page's Cancel) that cuts info's exchanges short is an
// interruption, not an answer: info ends with 0 whatever it found, so
// without a look at the interruption it would pass for "Generic Ble
// adapter" or a board without its record.
TEST_F(InfoFlowTest, AnInterruptionIsNeverTakenForAnAnswer) {
    for (const size_t writes : {size_t{1}, size_t{2}}) {
        adapter.reset();
        console.str("");
        logged.str("");
        interruption.clear();
        interruptAfterWrites = writes;
        EXPECT_EQ(run({"info", "-d", "sim"}), -1) << writes;
        EXPECT_NE(logged.str().find("CRITICAL Interrupted by SIGINT\n"), std::string::npos)
            << logged.str();
    }
}

}  // namespace
}  // namespace tav::test

// tav_ble --json in-process: outcomes that need the virtual clock (the 30 s
// update wait) or a faulty Serial API, and the report's own rules (progress
// pacing, absent board fields, radio events). Every output is validated
// against the schema.
#include <gtest/gtest.h>

#include "flow_fixture.h"
#include "json_events.h"
#include "json_events_check.h"
#include "serial_api_bridge.h"

namespace tav::test {
namespace {

using Json = nlohmann::json;

class JsonFlowTest : public FlowTest {
  protected:
    // The events written so far, after checking them against the schema.
    std::vector<Json> validEvents(const std::string& name) {
        EXPECT_EQ(schemaProblems(console.str(), name), "") << console.str();
        return eventLines(console.str());
    }
};

TEST_F(JsonFlowTest, AdapterThatNeverComesBackEndsWithTimeout) {
    config.afterRestart = sim::AfterRestart::NeverReturns;
    const std::string file = writeFile("gone.bin", Bytes(100, 0x5A));
    EXPECT_EQ(run({"update", file, "-d", "sim", "--json"}), -1);
    const auto events = validEvents("json_timeout");
    const std::vector<std::string> expected = {"step:Openning port:OK", "board:before",
                                               "step:Openning file:OK", "progress",
                                               "step:Writing data:OK",  "step:Soft update reset:OK",
                                               "step::TIMEOUT",         "result"};
    EXPECT_EQ(eventSequence(events), expected) << console.str();
    ASSERT_FALSE(events.empty());
    const Json& result = events.back();
    EXPECT_EQ(result["status"], "TIMEOUT");
    EXPECT_EQ(result["exit"], 255);
    EXPECT_EQ(result["port"], "sim");
    EXPECT_EQ(result["written"], 100);
    EXPECT_FALSE(result.contains("version_after"));
    EXPECT_EQ(result["error"].get<std::string>().rfind("the adapter did not answer within 30 s", 0),
              0U)
        << result;
}

// The modem request unacknowledged: the flow's CRITICAL line is both the
// status word and, with no ERROR line after it, the reason.
TEST_F(JsonFlowTest, UnacknowledgedModemRequestEndsWithItsWord) {
    sim::SerialApiFaults faults;
    faults.ack = sim::AckFault::Nak;
    faults.ackTimes = 10;
    adapter = std::make_unique<sim::AdapterSimulator>(config);
    adapter->setSerialApiFactory(sim::makeSerialApiFactory({}, faults));
    EXPECT_EQ(run({"radiotest", "-d", "sim", "-m", "MODEM", "--json"}), -1);
    const auto events = validEvents("json_modem_nak");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "Failed to send string over radio");
    EXPECT_EQ(events.back()["error"], "Failed to send string over radio");
}

// Without --json the console is what it always was and nothing parses.
TEST_F(JsonFlowTest, WithoutTheFlagTheConsoleIsUnchanged) {
    EXPECT_EQ(run({"info", "-d", "sim"}), 0);
    EXPECT_EQ(console.str().rfind(stepLine("Openning port") + "\n\tFIRMWARE:\n", 0), 0U)
        << console.str();
    EXPECT_TRUE(global_cli_on);
    EXPECT_FALSE(global_step_result_handler);
}

class JsonEventsTest : public ::testing::Test {
  protected:
    void SetUp() override { args.command = "update"; }
    std::vector<Json> validEvents(const std::string& name) {
        EXPECT_EQ(schemaProblems(out.str(), name), "") << out.str();
        return eventLines(out.str());
    }

    Args args;
    VirtualClock clock;
    std::ostringstream out;
};

// Progress at most every 100 ms of the flow's clock, but always the first
// and the last; the bytes written are the last count told, paced or not.
TEST_F(JsonEventsTest, ProgressIsPacedOnTheFlowsClock) {
    {
        cli::JsonEvents json(out, args, clock);
        json.transfer(0, 1000);
        clock.advance(0.05);
        json.transfer(100, 1000);  // too soon
        clock.advance(0.06);
        json.transfer(200, 1000);
        json.transfer(300, 1000);  // too soon
        json.transfer(1000, 1000);
        json.finish(255, false, {{log::CRITICAL, "Connect port fail"}}, 0.5);
    }
    std::vector<uint64_t> done;
    const auto events = validEvents("json_pacing");
    for (const auto& event : events) {
        if (event["type"] == "progress")
            done.push_back(event["done"].get<uint64_t>());
    }
    EXPECT_EQ(done, (std::vector<uint64_t>{0, 200, 1000}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["written"], 1000);
    EXPECT_EQ(events.back()["status"], "Connect port fail");
    EXPECT_TRUE(global_cli_on);  // the console is back once the report ends
}

// A record gives only the fields it holds; an unknown lock state has its
// number but no name.
TEST_F(JsonEventsTest, BoardRecordFieldsOnlyWhenPresent) {
    BoardInfo info;
    info.sdk_version = 0x02030003;
    info.lock_status = 9;
    info.chip_uuid = 0xABCDEF;
    {
        cli::JsonEvents json(out, args, clock);
        json.board("before", info);
        json.radioPacket(5, 196, Bytes{0x01, 0x02}, 1);
        json.radioUnknown(1);
        json.finish(0, false, {}, 0.1);
    }
    const auto events = validEvents("json_board");
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[0], Json::parse(R"({"type":"board","when":"before","app_version":33751043,
        "app_version_text":"02.03.00.03","chip_uuid":"0000000000abcdef","lock_status":9})"));
    EXPECT_EQ(events[1], Json::parse(R"({"type":"radio","event":"packet","channel_index":5,
        "rssi":196,"data":"0102","received":1})"));
    EXPECT_EQ(events[2], Json::parse(R"({"type":"radio","event":"unknown","failed":1})"));
    EXPECT_EQ(events[3]["version_before_text"], "02030003");
    EXPECT_FALSE(events[3].contains("error"));
}

// The schema catches drift: an unknown key or a missing one is refused.
TEST_F(JsonEventsTest, SchemaRefusesUnknownAndMissingKeys) {
    out << R"({"type":"step","name":"x","status":"OK","extra":1})" << '\n';
    EXPECT_NE(schemaProblems(out.str(), "json_extra"), "");
    out.str("");
    out << R"({"type":"result","command":"info","port":"p","exit":0,"seconds":1})" << '\n';
    EXPECT_NE(schemaProblems(out.str(), "json_missing"), "");
}

}  // namespace
}  // namespace tav::test

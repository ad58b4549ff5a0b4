// -b auto against the simulated adapter that hears only its own line speed,
// on the virtual clock: the search's order, its bounds, and a command that
// then runs exactly as with that speed given.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "baud_search.h"
#include "ble.h"
#include "flow_fixture.h"

namespace tav::test {
namespace {

class BaudSearchTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        config.strictLineSpeed = true;
    }

    struct Run {
        int status;
        std::string console;
        double seconds;  // on the virtual clock
    };

    // A run against a fresh adapter with config as it stands.
    Run runFresh(std::vector<std::string> args) {
        adapter.reset();
        console.str("");
        logged.str("");
        portSpeeds.clear();
        const double start = clock.now();
        const int status = run(std::move(args));
        return {status, console.str(), clock.now() - start};
    }

    // The speeds the search opens before it reaches `speed`, then `speed`.
    static std::vector<int> searchUpTo(int speed) {
        std::vector<int> speeds;
        for (const int tried : AUTO_BAUDRATE_ORDER) {
            speeds.push_back(tried);
            if (tried == speed)
                break;
        }
        return speeds;
    }
};

class AdapterSpeeds : public BaudSearchTest, public ::testing::WithParamInterface<int> {};

// The search costs at most one short probe per speed before the right one;
// the command's output is the one the right -b gives, byte for byte.
TEST_P(AdapterSpeeds, InfoRunsAtTheSpeedFoundAsIfItWereGiven) {
    const int speed = GetParam();
    config.baudrate = speed;
    const Run given = runFresh({"info", "-d", "sim", "-b", std::to_string(speed)});
    ASSERT_EQ(given.status, 0) << logged.str();
    const Run found = runFresh({"info", "-d", "sim", "-b", "auto", "-dbg", "INFO"});
    ASSERT_EQ(found.status, 0) << logged.str();
    EXPECT_EQ(found.console, given.console);
    EXPECT_NE(logged.str().find("INFO adapter found at " + std::to_string(speed) + " baud\n"),
              std::string::npos)
        << logged.str();

    std::vector<int> opened = searchUpTo(speed);
    opened.push_back(speed);  // the command's own connection
    EXPECT_EQ(portSpeeds, opened);
    const double search = found.seconds - given.seconds;
    EXPECT_LE(search, static_cast<double>(opened.size() - 2) * AUTO_BAUDRATE_PROBE_WAIT + 0.5);
    EXPECT_LT(search, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, AdapterSpeeds, ::testing::Values(115200, 921600, 57600, 9600),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_F(BaudSearchTest, SilentPortFailsWithinItsBoundAndSaysWhatWasTried) {
    config.baudrate = 14400;  // no speed the search tries
    const Run run = runFresh({"info", "-d", "sim", "-b", "auto"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.console, "");
    EXPECT_NE(logged.str().find(
                  "ERROR no adapter answered on sim at any speed tried (115200, 921600, 460800, "
                  "230400, 57600, 38400, 19200, 9600 baud): check the port and the cable; a board "
                  "left in a radio test answers again only after a reset, and one set to "
                  "another speed with `tav_ble uart` needs that speed with -b\n"),
              std::string::npos)
        << logged.str();
    EXPECT_EQ(portSpeeds, std::vector<int>(AUTO_BAUDRATE_ORDER.begin(), AUTO_BAUDRATE_ORDER.end()));
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_TRUE(adapter->commands().empty());
}

// Whatever answers the probe ends the search: the command then meets it as
// it would with that -b, and says what it found.
TEST_F(BaudSearchTest, AnotherDeviceIsReportedAtTheSpeedItAnswered) {
    config.baudrate = 921600;
    config.probeText = "00000000000000000000000000000000";
    const Run run = runFresh({"info", "-d", "sim", "-b", "auto", "-dbg", "WARNING"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, stepLine("Openning port") + "\n\tFIRMWARE:\n\t\tGeneric Ble adapter\n" +
                               stepLine("Close port"));
    EXPECT_NE(logged.str().find("WARNING a device answered on sim at 921600 baud, but not as the "
                                "maker's adapter\n"),
              std::string::npos)
        << logged.str();
    EXPECT_EQ(portSpeeds, (std::vector<int>{115200, 921600, 921600}));
}

TEST_F(BaudSearchTest, UartStartsFromTheSpeedFound) {
    config.baudrate = 921600;
    const Run run = runFresh({"uart", "115200", "-d", "sim", "-b", "auto"});
    ASSERT_EQ(run.status, 0) << logged.str();
    EXPECT_EQ(portSpeeds, (std::vector<int>{115200, 921600, 921600, 115200}));
    EXPECT_EQ(adapter->lineSpeed(), 115200);
}

TEST_F(BaudSearchTest, JsonResultCarriesTheSpeedFound) {
    config.baudrate = 460800;
    const Run run = runFresh({"info", "-d", "sim", "-b", "Auto", "--json"});
    ASSERT_EQ(run.status, 0) << logged.str();
    const std::string last =
        run.console.substr(run.console.rfind('\n', run.console.size() - 2) + 1);
    const nlohmann::json result = nlohmann::json::parse(last);
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["baud"], 460800);

    const Run given = runFresh({"info", "-d", "sim", "-b", "460800", "--json"});
    ASSERT_EQ(given.status, 0);
    EXPECT_EQ(given.console.find("\"baud\""), std::string::npos);
}

}  // namespace
}  // namespace tav::test

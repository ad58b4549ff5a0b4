// -b auto against the simulator program that hears only its own line speed
// (--strict-baud): the command's output is the one the right -b gives.
#include <nlohmann/json.hpp>

#include "e2e_support.h"

namespace tav::test {
namespace {

// One command run at one adapter speed. The speed is text because it goes unchanged to the
// simulator's --baud and, in the reference run, to the tool's -b.
struct AutoCase {
    const char* name;
    const char* adapterSpeed;
    std::vector<std::string> args;  // before -d; @IMAGE@ an image
};

class BaudAuto : public EndToEnd, public ::testing::WithParamInterface<AutoCase> {
  protected:
    // Both runs of a row get their arguments here, so they differ only in device and speed. The
    // image is written again on each call, under the same name and size.
    std::vector<std::string> withDevice(const std::string& device, const std::string& speed) {
        std::vector<std::string> args;
        for (const std::string& arg : GetParam().args)
            args.push_back(arg == "@IMAGE@" ? writeImage("e2e_baud_auto.bin", 4096) : arg);
        args.insert(args.end(), {"-d", device, "-b", speed});
        return args;
    }
};

// The reference run and the auto run each get a simulator of their own, so an update done by the
// first leaves nothing behind for the second.
TEST_P(BaudAuto, RunsAsWithTheSpeedGiven) {
    const AutoCase& c = GetParam();
    const std::vector<std::string> simOptions{"--baud", c.adapterSpeed, "--strict-baud",
                                              "--restart-time", "0.05"};
    SimProcess givenSim(simOptions);
    const RunResult given = runTool(withDevice(givenSim.devicePath(), c.adapterSpeed));
    // A failed reference run would make the comparison below meaningless, so the test stops here.
    ASSERT_EQ(given.status, 0) << given.err;

    SimProcess sim(simOptions);
    const RunResult found = runTool(withDevice(sim.devicePath(), "auto"));
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, given.out);
    EXPECT_EQ(found.err, "");
}

// In the order the search reports, 115200 is tried first, 921600 second and 9600 last.
INSTANTIATE_TEST_SUITE_P(Commands, BaudAuto,
                         ::testing::Values(AutoCase{"info_at_921600", "921600", {"info"}},
                                           AutoCase{
                                               "update_at_9600", "9600", {"update", "@IMAGE@"}},
                                           AutoCase{"info_at_115200", "115200", {"info"}}),
                         [](const auto& info) { return std::string(info.param.name); });

using BaudAutoOutcomes = EndToEnd;

TEST_F(BaudAutoOutcomes, JsonResultNamesTheSpeedFound) {
    SimProcess sim({"--baud", "230400", "--strict-baud"});
    const RunResult run = runTool({"info", "-d", sim.devicePath(), "-b", "auto", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Starting at size - 2 skips the final newline: in "a\nb\n" the search starts at index 2,
    // finds the newline at 1 and keeps "b\n". With a single line rfind gives npos, and npos + 1 is
    // 0, so the whole output is kept.
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    const nlohmann::json result = nlohmann::json::parse(last);
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["baud"], 230400);
}

TEST_F(BaudAutoOutcomes, NothingAnsweringFailsWithTheSpeedsTried) {
    // 14400 is not among the speeds tried, so a strict simulator hears none of the attempts.
    SimProcess sim({"--baud", "14400", "--strict-baud"});
    RunOptions options;
    options.timeout = 60;
    const RunResult run = runTool({"info", "-d", sim.devicePath(), "-b", "auto"}, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no adapter answered on " + sim.devicePath() +
                           " at any speed tried (115200, 921600, 460800, 230400, 57600, 38400, "
                           "19200, 9600 baud): check the port and the cable"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace tav::test

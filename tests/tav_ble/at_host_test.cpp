// The job a command line becomes with --at-host: the options the host's
// tool takes, without what stays on this machine.
#include "at_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands.h"

namespace tav::cli {
namespace {

// One row of the table: the command line as typed, and the exact list the job must carry, compared
// in order.
struct JobCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> options;  // what the job carries
};

class JobFromCommandLine : public ::testing::TestWithParam<JobCase> {};

// Parses the typed line, turns it into a job, then builds a second command line from that job and
// parses it too. The first half pins the job's content, the second that nothing required got lost.
TEST_P(JobFromCommandLine, CarriesTheOptionsTheHostRunsWith) {
    const JobCase& c = GetParam();
    const ParseResult parsed = toolParser().parse(c.args);
    ASSERT_EQ(parsed.outcome, ParseResult::Outcome::Run) << parsed.text;
    const JobRequest request = jobRequestFor(parsed, "/dev/ttyUSB0", 0);
    EXPECT_EQ(request.command, c.args.front());
    EXPECT_EQ(request.device, "/dev/ttyUSB0");
    EXPECT_EQ(request.options, c.options);
    // What the job carries parses again, as the service will parse it.
    std::vector<std::string> again{request.command};
    // The image's name is no part of the options, so a placeholder takes its place; without it the
    // parser would refuse the line for its missing filename.
    if (parsed.values.count("filename"))
        again.push_back("IMAGE");
    again.insert(again.end(), request.options.begin(), request.options.end());
    // The device travels in its own field as well and is put back for the same reason.
    again.insert(again.end(), {"-d", "/dev/ttyUSB0"});
    EXPECT_EQ(toolParser().parse(again).outcome, ParseResult::Outcome::Run);
}

// The user's log format travels behind the level mark the client reads back.
const std::string kDefaultFormat = jobLogFormat("%(levelname)-8s [%(asctime)s]  %(message)s");
// Uses kDefaultFormat, so it must stay below it: objects of one file are initialized from top to
// bottom.
const std::vector<std::string> kDefaultLog{"-b",    "115200", "-dbg",
                                           "ERROR", "-dbgf",  kDefaultFormat};

// Puts the command's own options before the shared block and its flags after it:
// withDefaultLog({"230400"}) gives 230400 -b 115200 -dbg ERROR -dbgf and the format.
std::vector<std::string> withDefaultLog(std::vector<std::string> leading,
                                        std::vector<std::string> trailing = {}) {
    leading.insert(leading.end(), kDefaultLog.begin(), kDefaultLog.end());
    leading.insert(leading.end(), trailing.begin(), trailing.end());
    return leading;
}

// Defaults are spelled out in the job: the radiotest row types only mode, channel and --json, yet
// expects -fr 2P4GHZ, -p 180 and -t 1000 too. Row names become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JobFromCommandLine,
    ::testing::Values(
        JobCase{"info", {"info", "-d", "a@h:1", "--at-host"}, withDefaultLog({})},
        JobCase{
            "image_and_log_file_stay_here",
            {"update", "app.bin", "-d", "a@h:1", "-dbgo", "/tmp/log", "-dbg", "INFO", "--at-host"},
            {"-b", "115200", "-dbg", "INFO", "-dbgf", kDefaultFormat}},
        JobCase{"bootloader_force",
                {"bootloader", "boot.pktav", "--force", "-d", "a@h:1"},
                withDefaultLog({}, {"--force"})},
        JobCase{"uart_speed_first", {"uart", "230400", "-d", "a@h:1"}, withDefaultLog({"230400"})},
        JobCase{"own_log_format",
                {"info", "-d", "a@h:1", "-dbgf", "%(message)s"},
                {"-b", "115200", "-dbg", "ERROR", "-dbgf",
                 "\x1e%(levelno)d\x1e%(message)s\x1e%(message)s"}},
        JobCase{"speed_found_at_the_host",
                {"info", "-d", "a@h:1", "-b", "auto"},
                {"-b", "auto", "-dbg", "ERROR", "-dbgf", kDefaultFormat}},
        JobCase{"radiotest",
                {"radiotest", "-d", "a@h:1", "-m", "MODEM", "-c", "12", "--json"},
                {"-m", "MODEM", "-fr", "2P4GHZ", "-c", "12", "-p", "180", "-t", "1000", "-b",
                 "115200", "-dbg", "ERROR", "-dbgf", kDefaultFormat, "--json"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtHost, TheOptionOrTheEnvironmentAsksForIt) {
    ::unsetenv(AT_HOST_ENV);
    // No device is set yet, so the option alone decides here.
    Args args;
    EXPECT_FALSE(wantsAtHost(args));
    args.at_host = true;
    EXPECT_TRUE(wantsAtHost(args));
    args.at_host = false;
    args.device = "/dev/ttyUSB0@gateway:8765";
    // Only the exact value 1 counts. at_host is false again and the device names a remote host, so
    // the variable alone makes the difference.
    for (const auto& [value, wanted] :
         std::vector<std::pair<const char*, bool>>{{"1", true}, {"0", false}, {"yes", false}}) {
        ::setenv(AT_HOST_ENV, value, 1);
        EXPECT_EQ(wantsAtHost(args), wanted) << value;
    }
    // The environment does not move a local port anywhere.
    ::setenv(AT_HOST_ENV, "1", 1);
    args.device = "/dev/ttyUSB0";
    EXPECT_FALSE(wantsAtHost(args));
    ::unsetenv(AT_HOST_ENV);
}

}  // namespace
}  // namespace tav::cli

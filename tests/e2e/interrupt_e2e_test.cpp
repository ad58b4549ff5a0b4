// The tool as a process meeting what happens on a bench: Ctrl-C or SIGTERM
// mid-run, a device another program holds, a terminal that must come back
// as it was.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "ble.h"
#include "e2e_support.h"

namespace tav::test {
namespace {

struct SignalCase {
    const char* name;
    int signo;
    const char* signalText;
};

class UpdateSignalEndToEnd : public EndToEnd, public ::testing::WithParamInterface<SignalCase> {};

// A slow line (9600 baud, paced) keeps the transfer going for many seconds;
// the signal lands in it. The run ends at once, the image stays partial and
// the adapter never hears a trigger.
TEST_P(UpdateSignalEndToEnd, EndsTheTransferAndNeverTriggers) {
    const SignalCase& c = GetParam();
    const std::string file = writeImage(std::string("e2e_int_") + c.name + ".bin", 16384);
    SimProcess sim({"--baud", "9600", "--pace"});
    RunOptions options;
    options.interruptAfterOutput = "Writing data ";
    options.interruptSignal = c.signo;
    options.timeout = 60;
    const RunResult run = runTool({"update", file, "-d", sim.devicePath(), "-b", "9600"}, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.interruptedAt);
    EXPECT_EQ(run.status, 255);
    EXPECT_LT(run.seconds - *run.interruptedAt, 10.0);  // the transfer alone takes ~30 s
    const std::string last = stepLine("Writing data", "INTERRUPTED");
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
    EXPECT_NE(run.err.find(std::string("]  Interrupted by ") + c.signalText + "\n"),
              std::string::npos)
        << run.err;

    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ(countCommands(*dump, BleClass::OPCODE_VENDOR_UPDATE), 0U);
    // The soft reset ahead of the transfer is the only one.
    EXPECT_EQ(countCommands(*dump, BleClass::OPCODE_VENDOR_SOFT_RESET), 1U);
    EXPECT_LT(storedBytes(*dump), 16384U);
}

INSTANTIATE_TEST_SUITE_P(Signals, UpdateSignalEndToEnd,
                         ::testing::Values(SignalCase{"sigint", SIGINT, "SIGINT"},
                                           SignalCase{"sigterm", SIGTERM, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClosedOutputCase {
    const char* name;
    std::vector<std::string> extraArgs;
    const char* closeAfter;  // what the reader sees before it goes away
};

class UpdateOutputClosedEndToEnd : public EndToEnd,
                                   public ::testing::WithParamInterface<ClosedOutputCase> {};

// `tav_ble update ... | head -n 1`: the reader goes away mid-transfer. The
// run ends as an interrupted one does, with its reason on standard error and
// status 255, never killed by SIGPIPE, and the partial image is not installed.
TEST_P(UpdateOutputClosedEndToEnd, EndsLikeAnInterruptionWithItsReason) {
    const ClosedOutputCase& c = GetParam();
    const std::string file = writeImage(std::string("e2e_pipe_") + c.name + ".bin", 16384);
    SimProcess sim({"--baud", "9600", "--pace"});
    RunOptions options;
    options.closeOutputAfter = c.closeAfter;
    options.timeout = 60;
    std::vector<std::string> args{"update", file, "-d", sim.devicePath(), "-b", "9600"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const RunResult run = runTool(args, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.interruptedAt);
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_LT(run.seconds - *run.interruptedAt, 10.0);  // the transfer alone takes ~30 s
    EXPECT_NE(run.err.find("]  Interrupted by SIGPIPE: the standard output was closed before the "
                           "run ended\n"),
              std::string::npos)
        << run.err;

    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ(countCommands(*dump, BleClass::OPCODE_VENDOR_UPDATE), 0U);
    EXPECT_LT(storedBytes(*dump), 16384U);
}

INSTANTIATE_TEST_SUITE_P(Outputs, UpdateOutputClosedEndToEnd,
                         ::testing::Values(ClosedOutputCase{"console", {}, "Writing data "},
                                           ClosedOutputCase{
                                               "json", {"--json"}, R"("type":"progress")"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The adapter reports one packet and then stays quiet: the tool sits in its
// wait for a frame start, which the signal must cut short. The specified
// reset and half-second pause follow, then the port closes.
TEST_F(EndToEnd, RadioTestReceptionEndsPromptlyOnCtrlC) {
    SimProcess sim({"--notification-interval", "0.1", "--notification-limit", "1"});
    RunOptions options;
    options.interruptAfterOutput = "Radio rx ok: 1\n";
    options.timeout = 30;
    const RunResult run = runTool({"radiotest", "-d", sim.devicePath(), "-m", "MODEM", "-dbg",
                                   "DEBUG", "-dbgf", "%(message)s"},
                                  options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.interruptedAt);
    EXPECT_EQ(run.status, 0) << run.err;
    // The frame-start wait alone is 3.5 s; the reset and its pause take 0.5 s.
    EXPECT_LT(run.seconds - *run.interruptedAt, 2.5);
    EXPECT_EQ(run.out.substr(run.out.size() - stepLine("Close port").size()),
              stepLine("Close port"));
    EXPECT_NE(run.err.find(">>  01 03 00 08 F4\n"), std::string::npos) << run.err;
}

// Another program holds the adapter's device: the tool fails at once with a
// line that says so, and the holder carries on undisturbed.
TEST_F(EndToEnd, DeviceHeldByAnotherProgramIsRefusedAtOnce) {
    SimProcess sim;
    BleClass holder;
    ASSERT_TRUE(holder.connect(sim.devicePath()));
    ASSERT_TRUE(holder.test());

    const RunResult busy = runTool({"info", "-d", sim.devicePath()});
    EXPECT_EQ(busy.status, 255);
    EXPECT_LT(busy.seconds, 10.0);
    EXPECT_EQ(busy.out, "");
    EXPECT_NE(busy.err.find("]  ***Exception Port.Open:device " + sim.devicePath() +
                            " is busy: another program is using it\n"),
              std::string::npos)
        << busy.err;
    EXPECT_NE(busy.err.find("]  Connect port fail\n"), std::string::npos) << busy.err;

    EXPECT_TRUE(holder.test());
    ASSERT_TRUE(holder.disconnect());
    const RunResult free = runTool({"info", "-d", sim.devicePath()});
    EXPECT_EQ(free.status, 0) << free.err;
}

// Whatever the tool set on the line (raw, its own speed) is undone when it
// ends: here the line starts as a cooked terminal at 38400 baud.
TEST_F(EndToEnd, TerminalSettingsComeBackAfterARun) {
    SimProcess sim;
    const int observer = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer, 0) << std::strerror(errno);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(observer, &cooked), 0);
    cooked.c_lflag |= ICANON | ISIG;
    cooked.c_iflag |= ICRNL;
    cfsetspeed(&cooked, B38400);
    ASSERT_EQ(::tcsetattr(observer, TCSANOW, &cooked), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(observer, &before), 0);

    const RunResult run = runTool({"info", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    termios after{};
    ASSERT_EQ(::tcgetattr(observer, &after), 0);
    ::close(observer);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

}  // namespace
}  // namespace tav::test

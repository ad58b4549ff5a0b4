// tav_ble.exe under Wine against the simulator on a pseudo-terminal mapped as
// a COM port, next to the Linux tav_ble on the same kind of line: whatever
// the command, standard output must be the same, byte for byte, apart from
// the line endings, the banner's platform name and the device's name; the
// reasons of a failure must read the same on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "ble.h"
#include "console_lines.h"
#include "pktav_test_writer.h"
#include "remote_service_process.h"
#include "run_process.h"
#include "serialport/port.h"
#include "sim_process.h"
#include "windows_tool.h"
#include "wine_support.h"

namespace tav::test {
namespace {

// A log line without its time: comparable between runs and systems.
const char* const kLogFormat = "%(levelname)s %(message)s";

RunResult runLinuxTool(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), TAV_BLE_PATH);
    return runProcess(args, options);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The text as the other system would have printed it: line feeds for
// CR LF, the device's name as DEVICE, the banner's platform as PLATFORM, and
// the update wait (whose spinner turns as often as time allows) as WAIT.
std::string comparable(std::string text, const std::string& device) {
    replaceAll(text, "\r\n", "\n");
    replaceAll(text, device, "DEVICE");
    text =
        std::regex_replace(text, std::regex(R"(\*\*\* Platform: \S+ )"), "*** Platform: PLATFORM ");
    return std::regex_replace(text, updateWaitLines(), "WAIT\n");
}

class WindowsEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);  // build times print in local time
        wineFailure();
    }
    void SetUp() override { ASSERT_EQ(wineFailure(), ""); }

    // Runs the command on both systems, each against a simulator of its own
    // started with simOptions; "@DEV@" in args stands for the device. Checks
    // that both end alike and print alike.
    void expectSameRun(const std::vector<std::string>& args,
                       const std::vector<std::string>& simOptions = {}) {
        SimProcess linuxSim(simOptions);
        const RunResult linux = runLinuxTool(withDevice(args, linuxSim.devicePath()));
        SimProcess windowsSim(simOptions);
        MappedComPort com(windowsSim.devicePath());
        const RunResult windows = runWindowsTool(withDevice(args, com.name()));
        ASSERT_FALSE(windows.timedOut);
        EXPECT_EQ(windows.status, linux.status) << windows.err;
        EXPECT_EQ(comparable(windows.out, com.name()),
                  comparable(linux.out, linuxSim.devicePath()));
        EXPECT_EQ(comparable(windows.err, com.name()),
                  comparable(linux.err, linuxSim.devicePath()));
        ASSERT_EQ(linuxSim.stop(), 0);
        ASSERT_EQ(windowsSim.stop(), 0);
        lastWindowsDump = windowsSim.dump();
        lastLinuxDump = linuxSim.dump();
    }

    static std::vector<std::string> withDevice(std::vector<std::string> args,
                                               const std::string& device) {
        for (std::string& arg : args) {
            if (arg == "@DEV@")
                arg = device;
        }
        return args;
    }

    std::optional<nlohmann::json> lastWindowsDump;
    std::optional<nlohmann::json> lastLinuxDump;
};

std::string writeFile(const std::string& name, const Bytes& data) {
    const std::string path = ::testing::TempDir() + name;
    writeBytes(path, data);
    return path;
}

TEST_F(WindowsEndToEnd, BannerNamesItsPlatform) {
    const RunResult linux = runLinuxTool({});
    const RunResult windows = runWindowsTool({});
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_NE(windows.out.find("*** Platform: Windows "), std::string::npos) << windows.out;
    EXPECT_EQ(comparable(windows.out, ""), comparable(linux.out, ""));
}

TEST_F(WindowsEndToEnd, InfoPrintsTheBoard) {
    expectSameRun({"info", "-d", "@DEV@"});
}

TEST_F(WindowsEndToEnd, InfoWithTheLogAtInfoShowsTheSameBytes) {
    expectSameRun({"info", "-d", "@DEV@", "-dbg", "INFO", "-dbgf", kLogFormat});
}

struct ImageCase {
    const char* what;
    const char* command;
    bool container;
};

class ImageCommandUnderWine : public WindowsEndToEnd,
                              public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageCommandUnderWine, WritesTheImageAsLinuxDoes) {
    const ImageCase& c = GetParam();
    const Bytes image = patternedImage(100);
    std::string file;
    if (c.container) {
        PktavImageRecipe recipe;
        recipe.image = image;
        file = writeFile("win_e2e_boot.pktav", writePktav(recipe));
    } else {
        file = writeFile(std::string("win_e2e_") + c.command + ".bin", image);
    }
    expectSameRun({c.command, file, "-d", "@DEV@"}, {"--restart-time", "0.3"});
    ASSERT_TRUE(lastWindowsDump && lastLinuxDump);
    EXPECT_EQ((*lastWindowsDump)["flash"], (*lastLinuxDump)["flash"]);
    EXPECT_FALSE((*lastWindowsDump)["flash"].empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, ImageCommandUnderWine,
                         ::testing::Values(ImageCase{"update", "update", false},
                                           ImageCase{"se", "se", false},
                                           ImageCase{"bootloader", "bootloader", true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(WindowsEndToEnd, UartSetsTheSpeedTheAdapterSees) {
    expectSameRun({"uart", "921600", "-d", "@DEV@"});
    ASSERT_TRUE(lastWindowsDump);
    EXPECT_EQ((*lastWindowsDump)["uart_speed"], 921600);
}

TEST_F(WindowsEndToEnd, RadiotestStartsThePacketStream) {
    expectSameRun({"radiotest", "-d", "@DEV@"});
    ASSERT_TRUE(lastWindowsDump);
    EXPECT_EQ((*lastWindowsDump)["radio_test"], (*lastLinuxDump)["radio_test"]);
    EXPECT_EQ((*lastWindowsDump)["radio_test"]["mode"], 4);
}

TEST_F(WindowsEndToEnd, NoAdapterOnTheLineIsAGenericAdapter) {
    expectSameRun({"info", "-d", "@DEV@"}, {"--probe-text", "0123456789ABCDEF0123456789ABCDEF"});
}

TEST_F(WindowsEndToEnd, RemotePortThroughTheLinuxService) {
    SimProcess linuxSim;
    const RunResult linux = runLinuxTool({"info", "-d", linuxSim.devicePath()});
    ASSERT_EQ(linux.status, 0) << linux.err;

    SimProcess sim;
    ServiceProcess service({"--allow", sim.devicePath()});
    const std::string remote = sim.devicePath() + "@" + service.host();
    const RunResult windows = runWindowsTool({"info", "-d", remote});
    EXPECT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(comparable(windows.out, remote), comparable(linux.out, linuxSim.devicePath()));
    EXPECT_EQ(windows.err, "");
    EXPECT_EQ(service.stop(), 0);
}

// Ctrl-C in a transfer over a slow line: the run ends at once with the same
// last line and status as on Linux, and the adapter never hears a trigger.
TEST_F(WindowsEndToEnd, InterruptEndsTheTransfer) {
    const std::string file = writeFile("win_e2e_interrupt.bin", patternedImage(16384));
    SimProcess sim({"--baud", "9600", "--pace"});
    MappedComPort com(sim.devicePath());
    RunOptions options;
    options.interruptAfterOutput = "Writing data ";
    options.timeout = 60;
    const RunResult run = runWindowsTool({"update", file, "-d", com.name(), "-b", "9600"}, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.interruptedAt);
    EXPECT_EQ(run.status, 255);
    EXPECT_LT(run.seconds - *run.interruptedAt, 10.0);  // the transfer alone takes ~30 s
    const std::string out = comparable(run.out, com.name());
    const std::string last = stepLine("Writing data", "INTERRUPTED");
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    for (const auto& command : (*dump)["commands"])
        EXPECT_NE(command["opcode"], BleClass::OPCODE_VENDOR_UPDATE) << "the trigger went out";
}

TEST_F(WindowsEndToEnd, PortHeldByAnotherProgramIsBusy) {
    const std::vector<std::string> args{"info", "-d", "@DEV@", "-dbgf", kLogFormat};
    SimProcess linuxSim;
    Port linuxHolder(linuxSim.devicePath());
    ASSERT_TRUE(linuxHolder.Open());
    const RunResult linux = runLinuxTool(withDevice(args, linuxSim.devicePath()));

    SimProcess sim;
    MappedComPort com(sim.devicePath());
    WineProgram holder(TAV_COM_PROBE_PATH);
    ASSERT_EQ(holder.ask("open " + com.name() + " 115200 none"), "ok");
    const RunResult windows = runWindowsTool(withDevice(args, com.name()));
    EXPECT_EQ(windows.status, 255);
    EXPECT_EQ(windows.out, "");
    EXPECT_NE(windows.err.find("device " + com.name() + " is busy: another program is using it"),
              std::string::npos)
        << windows.err;
    EXPECT_EQ(comparable(windows.err, com.name()), comparable(linux.err, linuxSim.devicePath()));

    ASSERT_EQ(holder.ask("close"), "ok");
    EXPECT_EQ(runWindowsTool(withDevice(args, com.name())).status, 0);
}

TEST_F(WindowsEndToEnd, MissingPortSaysSoAndWhatToDo) {
    const std::string linuxDevice = "/dev/tav-no-such-device";
    const RunResult linux = runLinuxTool({"info", "-d", linuxDevice, "-dbgf", kLogFormat});
    const RunResult windows = runWindowsTool({"info", "-d", "COM9999", "-dbgf", kLogFormat});
    EXPECT_EQ(windows.status, 255);
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(comparable(windows.out, "COM9999"), comparable(linux.out, linuxDevice));
    // The same remedy in each system's words.
    EXPECT_NE(linux.err.find("No such file or directory: check the name; tav_ports lists the "
                             "serial ports of this machine"),
              std::string::npos)
        << linux.err;
    EXPECT_NE(windows.err.find("cannot open COM9999 at 115200 baud: no COM port named COM9999: "
                               "check the name; tav_ports lists the serial ports of this machine"),
              std::string::npos)
        << windows.err;
}

// Wine lists no USB devices: this only shows that the enumeration runs
// through SetupAPI and the registry without failing, and prints its table.
TEST_F(WindowsEndToEnd, PortListRunsUnderWine) {
    RunOptions options;
    options.timeout = 90;
    const RunResult table = runProcess({TAV_WINE_PATH, TAV_PORTS_EXE_PATH}, options);
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.rfind("UUID  VID  PID  NAME  DESCRIPTION", 0), 0U) << table.out;
    const RunResult json = runProcess({TAV_WINE_PATH, TAV_PORTS_EXE_PATH, "--json"}, options);
    EXPECT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(entry.is_discarded()) << line;
        EXPECT_EQ(entry["device"].get<std::string>().rfind("COM", 0), 0U) << line;
    }
}

}  // namespace
}  // namespace tav::test

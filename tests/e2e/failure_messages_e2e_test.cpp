// Every failed run says why on standard error at the default log level, with
// the next step where there is one, and the lines on standard output stay
// exactly as they were.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "e2e_support.h"

namespace tav::test {
namespace {

// Runs the built tool against simulators that are silent, foreign or set to fail, and against
// devices and files that do not exist, then checks exit status, standard output and the reason on
// standard error. A table supplies the cases; one loop starts a fresh simulator for each and swaps
// the marker for that simulator's path, which is known only once it runs. A separate test covers a
// run with a log file, where standard error is compared whole instead of searched.
constexpr const char* kDevice = "@DEV@";  // stands for the simulator's device

// One row of the table, filled by position in failureCases, so the order of the fields matters.
struct FailureCase {
    const char* what;
    std::vector<std::string> simOptions;
    std::vector<std::string> toolArgs;  // kDevice is replaced
    int status;
    // Unset skips the check, while an empty string demands that nothing was printed.
    std::optional<std::string> out;  // standard output, byte for byte, where checked here
    std::string reason;              // a line of standard error holds it; @DEV@ is replaced
};

// Replaces every marker in its own copy of text. The search resumes where the inserted path
// starts, so device must not contain the marker itself, or the loop would not end.
std::string replaced(std::string text, const std::string& device) {
    for (size_t at = text.find(kDevice); at != std::string::npos; at = text.find(kDevice, at))
        text.replace(at, std::string(kDevice).size(), device);
    return text;
}

const std::string kGeneric = "\t\tGeneric Ble adapter\n";
const std::string kFirmware = "\n\tFIRMWARE:\n";

// A function rather than a constant table, because the image path is known only when the test
// runs.
std::vector<FailureCase> failureCases(const std::string& image) {
    // The speed in this text must match the -b 9600 of the cases that use it. The closing newline
    // also requires the message to end its line there.
    const std::string silent =
        "no answer from the adapter on @DEV@ at 9600 baud: check the port; a board left in a "
        "radio test answers only after a reset (unplug it or press its reset); or let -b auto "
        "find the adapter's speed\n";
    // The case using this gives no -b, so 115200 here is the speed the tool picks by itself.
    const std::string foreign =
        "the device on @DEV@ at 115200 baud answered, but not as the maker's BLE adapter "
        "(another identity): check that -d names the adapter and -b its speed";
    // Used together with -b 9600: the cases count on the simulator leaving that speed unanswered.
    const std::vector<std::string> strict = {"--strict-baud"};
    const std::vector<std::string> other = {"--probe-text", "0123456789ABCDEF0123456789ABCDEF"};
    return {
        {"update on a silent line",
         strict,
         {"update", image, "-d", kDevice, "-b", "9600"},
         255,
         kGeneric,
         silent},
        {"uart on a silent line",
         strict,
         {"uart", "921600", "-d", kDevice, "-b", "9600"},
         255,
         stepLine("Openning port") + kGeneric,
         silent},
        {"radiotest on a silent line",
         strict,
         {"radiotest", "-d", kDevice, "-b", "9600"},
         255,
         stepLine("Openning port") + kGeneric,
         silent},
        {"info on a silent line says so at WARNING",
         strict,
         {"info", "-d", kDevice, "-b", "9600", "-dbg", "WARNING"},
         0,
         stepLine("Openning port") + kFirmware + kGeneric + stepLine("Close port"),
         "WARNING  ["},
        {"bootloader on another device",
         other,
         {"bootloader", image, "-d", kDevice},
         255,
         kGeneric,
         foreign},
        {"a missing device",
         {},
         {"info", "-d", "/dev/tav-no-such-device"},
         255,
         "",
         "cannot open /dev/tav-no-such-device at 115200 baud: could not open port "
         "/dev/tav-no-such-device: No such file or directory: check the name; tav_ports lists "
         "the serial ports of this machine"},
        {"an alias that matches no port",
         {},
         {"info", "-d", "vidpid:0xffffffff"},
         255,
         "",
         "cannot open vidpid:0xffffffff at 115200 baud: no serial port matches this name; "
         "tav_ports lists the ports and their USB identities"},
        {"a log file that cannot be opened",
         {},
         {"info", "-d", kDevice, "-dbgo", "/nonexistent/dir/log.txt"},
         255,
         "",
         "tav_ble: cannot open log file /nonexistent/dir/log.txt: No such file or directory"},
        {"the board record does not come",
         {"--fault", "silence:0xFF01:all"},
         {"update", image, "-d", kDevice},
         255,
         stepLine("Openning port"),
         "the adapter on @DEV@ did not send its board information: nothing was written; try "
         "again, and if it persists, reset the adapter"},
        {"the version did not grow",
         {"--restart-time", "0.1", "--after-restart", "unchanged"},
         {"se", image, "-d", kDevice},
         255,
         std::nullopt,  // the transfer's progress lines are checked elsewhere
         "the Secure Element version did not grow (00010002 before, 00010002 after): the adapter "
         "did not install the image, or its version is not newer than the one it replaces"},
        {"the adapter refuses the speed",
         {"--fault", "vendor-status:0xFF06"},
         {"uart", "921600", "-d", kDevice},
         255,
         stepLine("Openning port") + "UART fail\n",
         "the adapter did not accept the speed 921600: it keeps 115200 baud; give a speed it "
         "supports"},
        {"the adapter refuses the radio test",
         {"--fault", "vendor-status:0xFF07"},
         {"radiotest", "-d", kDevice, "-m", "CARRIER", "-c", "12"},
         255,
         stepLine("Openning port"),
         "the adapter did not accept the radio test (mode CARRIER, profile 2P4GHZ, channel 12, "
         "power 180)"},
    };
}

using FailureMessages = EndToEnd;

// Mismatches are EXPECTs labelled with what, so one failing case does not keep the later ones from
// running.
TEST_F(FailureMessages, EachFailureSaysWhyOnStandardError) {
    const std::string image = writeImage("failure_case.bin", 64);
    for (const FailureCase& c : failureCases(image)) {
        SimProcess sim(c.simOptions);
        std::vector<std::string> args;
        // Only an argument that is the marker as a whole is swapped here; reasons carry it inside
        // a sentence and go through replaced() instead.
        for (const auto& arg : c.toolArgs)
            args.push_back(arg == kDevice ? sim.devicePath() : arg);
        const RunResult run = runTool(args);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        if (c.out)
            EXPECT_EQ(run.out, *c.out) << c.what;
        const std::string reason = replaced(c.reason, sim.devicePath());
        EXPECT_NE(run.err.find(reason), std::string::npos)
            << c.what << "\nwanted: " << reason << "\ngot: " << run.err;
        // The case that exits with 0 lists just the start of a WARNING line as its reason, so the
        // message itself is looked for here.
        if (c.status == 0)
            EXPECT_NE(run.err.find("no answer from the adapter on " + sim.devicePath()),
                      std::string::npos)
                << run.err;
    }
}

TEST_F(FailureMessages, AFailedRunWithALogFileStillSaysWhyOnStandardError) {
    SimProcess sim;
    const std::string log = ::testing::TempDir() + "failure_summary.log";
    // The temporary folder can outlive a run, and an old log holding the same line could satisfy
    // the last check.
    std::remove(log.c_str());
    const RunResult run = runTool({"update", ::testing::TempDir() + "no-such-image.bin", "-d",
                                   sim.devicePath(), "-dbgo", log});
    EXPECT_EQ(run.status, 255);
    // The version is printed although the image does not exist: the adapter is asked before the
    // missing file ends the run.
    EXPECT_EQ(run.out, stepLine("Openning port") + "\t\tAPP VERSION: \t\t02030003\n");
    // Compared whole, so any extra line on standard error fails the test, as does a missing
    // pointer to the log.
    EXPECT_EQ(run.err, "tav_ble: Cannot use " + ::testing::TempDir() +
                           "no-such-image.bin as an image: No such file or directory\n"
                           "tav_ble: Invalid open file\n"
                           "tav_ble: failed; the log is in " +
                           log + "\n");
    std::ifstream file(log);
    // Reads the file unformatted, keeping the spaces and newlines that the search below depends
    // on; a log that was never created gives an empty string and fails it.
    const std::string logged((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(logged.find("]  Invalid open file\n"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tav::test

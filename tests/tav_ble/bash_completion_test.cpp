// The generated bash completion, sourced in a real bash: what it offers for
// a command line typed so far.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "run_process.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

// Single quotes keep the shell from reading anything inside them, except a single quote itself.
// That one closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (const char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// The words offered when the cursor is at the end of the last word.
std::set<std::string> offers(const std::vector<std::string>& words,
                             const std::string& directory = ".") {
    // Sets the variables bash itself fills before it calls a completion function, calls the
    // function by hand and prints the offers one to a line. Quoting keeps an empty last word as a
    // word of its own, which stands for a cursor after a space.
    std::string script = "source " + quoted(TAV_BLE_COMPLETION_PATH) + "\nCOMP_WORDS=(";
    for (const auto& word : words)
        script += quoted(word) + " ";
    // The index of the last word, so words must not be empty: {"tav_ble", "info", ""} gives 2.
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_tav_ble\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunOptions options;
    // File names are completed relative to this directory.
    options.workingDirectory = directory;
    // Without the startup files, the result does not depend on the user's own bash settings.
    const RunResult run = runProcess({"/bin/bash", "--norc", "--noprofile", "-c", script}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A set, so neither the order of the offers nor a repeated one matters to the tests.
    std::set<std::string> result;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // With an empty COMPREPLY, printf still prints one blank line; dropping it makes no offers
        // an empty set.
        if (!line.empty())
            result.insert(line);
    }
    return result;
}

using Offers = std::set<std::string>;

struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    Offers expected;
};

// GoogleTest finds this by its name and the argument's type, and then shows a failing case by its
// name instead of as raw bytes.
void PrintTo(const CompletionCase& c, std::ostream* out) {
    *out << c.name;
}

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// Compares whole sets, so an offer too many fails just like a missing one.
TEST_P(CompletionTest, OffersWhatTheParserTakes) {
    EXPECT_EQ(offers(GetParam().words), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CompletionTest,
    ::testing::Values(
        CompletionCase{"Subcommands",
                       {"tav_ble", ""},
                       {"info", "update", "bootloader", "se", "uart", "radiotest", "-h", "--help",
                        "--version"}},
        CompletionCase{"TopLevelOptions", {"tav_ble", "--"}, {"--help", "--version"}},
        CompletionCase{"SubcommandPrefix", {"tav_ble", "u"}, {"update", "uart"}},
        CompletionCase{"LongOptionPrefix", {"tav_ble", "update", "--dev"}, {"--device"}},
        CompletionCase{
            "DebugOptionsOfInfo", {"tav_ble", "info", "-dbg"}, {"-dbg", "-dbgo", "-dbgf"}},
        CompletionCase{"LogLevelChoices", {"tav_ble", "info", "-dbg", "W"}, {"WARN", "WARNING"}},
        CompletionCase{"ModeChoicesAfterOtherOptions",
                       {"tav_ble", "radiotest", "-d", "/dev/x", "--mode", ""},
                       {"CARRIER", "PN9", "B10", "PKG", "MODEM"}},
        CompletionCase{"BandChoices",
                       {"tav_ble", "radiotest", "-fr", "BLE_C"},
                       {"BLE_CODED_500KBPS", "BLE_CODED_125KBPS"}},
        // A number or a free text: nothing to offer, and no file names.
        CompletionCase{"NothingForAnInteger", {"tav_ble", "radiotest", "-c", ""}, {}},
        CompletionCase{"NothingForTheUartSpeed", {"tav_ble", "uart", ""}, {}},
        CompletionCase{"AutoForTheLineSpeed", {"tav_ble", "info", "-b", ""}, {"auto"}},
        CompletionCase{
            "RadiotestOptionsOnly",
            {"tav_ble", "radiotest", "-"},
            {"-d",    "--device",       "-m",     "--mode",    "-fr",   "--freq",
             "-c",    "--channel",      "-p",     "--power",   "-t",    "--timeout",
             "-b",    "--baudrate",     "-dbg",   "--debug",   "-dbgo", "--debug_filename",
             "-dbgf", "--debug_format", "--json", "--at-host", "-h",    "--help"}}),
    [](const auto& info) { return info.param.name; });

// Every option the parser declares is offered for its subcommand, so the
// script cannot fall behind the table it was written from.
TEST(Completion, OffersEveryOptionOfEverySubcommand) {
    // Goes through the parser's own table, so a new option is checked here without a change to
    // this test.
    for (const auto& command : cli::toolParser().commands()) {
        const Offers offered = offers({"tav_ble", command.name, "-"});
        for (const auto& option : command.options) {
            for (const auto& name : {option.shortName, option.longName}) {
                // An option may lack one of its two spellings, which is then empty.
                if (!name.empty()) {
                    // Asks only for inclusion; offers beyond the declared options do not fail
                    // here.
                    EXPECT_TRUE(offered.count(name)) << command.name << " " << name;
                }
            }
        }
    }
}

// Names are matched by prefix alone, not by extension: app.log is offered for update as well. In
// the second line /dev/x is the value of -d, so the word after it is the image.
TEST(Completion, FilesForTheImageAndTheLogFile) {
    TempDir dir;
    dir.write("app.gbl", "x");
    dir.write("app.log", "x");
    dir.write("other.bin", "x");
    const std::string folder = dir.path().string();
    EXPECT_EQ(offers({"tav_ble", "update", "app"}, folder), (Offers{"app.gbl", "app.log"}));
    EXPECT_EQ(offers({"tav_ble", "se", "-d", "/dev/x", "o"}, folder), (Offers{"other.bin"}));
    EXPECT_EQ(offers({"tav_ble", "info", "-dbgo", "app.l"}, folder), (Offers{"app.log"}));
}

// A pseudo-terminal opened here is one of the serial devices offered for -d.
TEST(Completion, SerialDevicesForTheDeviceOption) {
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    // Must run before the master is closed, since the device's name under /dev/pts goes away with
    // it.
    const Offers offered = offers({"tav_ble", "info", "--device", "/dev/pts/"});
    ::close(master);
    // Other terminals may be open on the machine, so the exact set is unknown: this device must be
    // among the offers, and each offer must continue the typed path.
    EXPECT_TRUE(offered.count(device)) << device;
    for (const auto& name : offered)
        EXPECT_EQ(name.rfind("/dev/pts/", 0), 0u) << name;
}

}  // namespace
}  // namespace tav::test

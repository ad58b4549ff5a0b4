/*
 * Checks how command lines are parsed, what usage, help and version texts say, how numbers and
 * versions are read and written, and how a run starts or fails before it touches a port. The
 * parser tests go through one helper to a ParseResult, and toArgs turns an accepted one into typed
 * fields. The tests of the entry point call Main with captured output, and some add a port factory
 * that counts its calls, so that zero proves no port was asked for.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "case_name.h"
#include "commands.h"
#include "console_fixture.h"
#include "failure_summary.h"
#include "flows.h"
#include "remote/log_capture.h"
#include "version_text.h"

namespace tav::cli {
namespace {

using Outcome = ParseResult::Outcome;

// The arguments come without the program's name, so a subcommand is the first of them.
ParseResult parse(std::vector<std::string> args) {
    return toolParser().parse(args);
}

// message is only a fragment, so a row can leave out the usage text and whatever surrounds the
// part it cares about.
struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // part of the error line
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, IsRefusedWithUsageAndAnErrorLine) {
    const ParseResult result = parse(GetParam().args);
    ASSERT_EQ(result.outcome, Outcome::UsageError);
    // rfind with position 0 can match only at the very start, so this reads as "begins with".
    EXPECT_EQ(result.text.rfind("usage: tav_ble", 0), 0U) << result.text;
    EXPECT_NE(result.text.find(GetParam().message), std::string::npos) << result.text;
}

// The numeric rows sit right at the edges: 256 is one above the highest byte, -1 one below zero.
// They also show that a negative number after an option is taken as its value and reaches the
// range check, rather than being read as an unknown option. The row with pkg shows that choices
// are case-sensitive, since PKG is a valid mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrorTest,
    ::testing::Values(
        UsageCase{"unknown level",
                  {"info", "-d", "x", "-dbg", "verbose"},
                  "argument -dbg/--debug: invalid choice: 'verbose'"},
        UsageCase{"missing device", {"info"}, "the following arguments are required: -d/--device"},
        UsageCase{"hex channel",
                  {"radiotest", "-d", "x", "-c", "0x0B"},
                  "argument -c/--channel: invalid int value: '0x0B'"},
        UsageCase{
            "uart without speed", {"uart", "-d", "x"}, "the following arguments are required: new"},
        UsageCase{"update without file", {"update", "-d", "x"}, "required: filename"},
        UsageCase{"channel above a byte",
                  {"radiotest", "-d", "x", "-c", "256"},
                  "argument -c/--channel: must be from 0 to 255"},
        UsageCase{"negative power",
                  {"radiotest", "-d", "x", "-p", "-1"},
                  "argument -p/--power: must be from 0 to 255"},
        UsageCase{"negative duration",
                  {"radiotest", "-d", "x", "-t", "-5"},
                  "argument -t/--timeout: must be at least 0"},
        UsageCase{"unknown mode", {"radiotest", "-d", "x", "-m", "pkg"}, "invalid choice: 'pkg'"},
        UsageCase{"unknown subcommand", {"flash"}, "argument command: invalid choice: 'flash'"},
        UsageCase{
            "option without value", {"info", "-d"}, "argument -d/--device: expected one argument"},
        UsageCase{"stray argument", {"info", "-d", "x", "extra"}, "unrecognized arguments: extra"},
        UsageCase{"unknown option",
                  {"info", "-d", "x", "--speed", "9"},
                  "unrecognized arguments: --speed"},
        UsageCase{"baud rate not a number",
                  {"info", "-d", "x", "-b", "fast"},
                  "invalid int value: 'fast'"},
        UsageCase{"a value for a flag",
                  {"bootloader", "f", "-d", "x", "--force=yes"},
                  "argument --force: ignored explicit argument 'yes'"},
        UsageCase{"force outside bootloader",
                  {"update", "f", "-d", "x", "--force"},
                  "unrecognized arguments: --force"}),
    test::NameFromWhat());

TEST(CommandLine, DefaultsFillEveryOptionOfTheSubcommand) {
    // Only the required device is given, so the other values below come from the parser's
    // defaults.
    const Args args = toArgs(parse({"radiotest", "-d", "/dev/ttyUSB0"}));
    EXPECT_EQ(args.command, "radiotest");
    EXPECT_EQ(args.device, "/dev/ttyUSB0");
    EXPECT_EQ(args.baudrate, 115200);
    EXPECT_EQ(args.debug, "ERROR");
    EXPECT_EQ(args.debug_format, "%(levelname)-8s [%(asctime)s]  %(message)s");
    EXPECT_FALSE(args.debug_filename);
    EXPECT_EQ(args.mode, "PKG");
    EXPECT_EQ(args.freq, "2P4GHZ");
    EXPECT_EQ(args.channel, 11);
    EXPECT_EQ(args.power, 180);
    EXPECT_EQ(args.timeout, 1000);
    // Fields of other subcommands stay absent.
    EXPECT_FALSE(args.filename || args.new_);
}

TEST(CommandLine, AcceptsTheUsualSpellings) {
    // Four ways to write one and the same command: values as separate words, joined with =,
    // attached straight to a short option, and long options cut to a prefix. --dev is long enough
    // to tell --device from --debug. The speed, which has no option name, may stand before,
    // between or after the options.
    const std::vector<std::vector<std::string>> spellings = {
        {"uart", "921600", "-d", "COM3", "-b", "9600", "-dbg", "DEBUG"},
        {"uart", "--device", "COM3", "921600", "--baudrate=9600", "--debug", "DEBUG"},
        {"uart", "-dCOM3", "921600", "-b9600", "-dbg=DEBUG"},
        {"uart", "--dev", "COM3", "--baud", "9600", "921600", "-dbg", "DEBUG"},
    };
    for (const auto& spelling : spellings) {
        const ParseResult result = parse(spelling);
        // Stops at a refused spelling, because toArgs is meant for a result that can run.
        ASSERT_EQ(result.outcome, Outcome::Run) << result.text;
        const Args args = toArgs(result);
        EXPECT_EQ(args.device, "COM3");
        EXPECT_EQ(args.new_, 921600);
        EXPECT_EQ(args.baudrate, 9600);
        EXPECT_EQ(args.debug, "DEBUG");
    }
}

// -d also takes an attached value, as in -dCOM3, so -dbgo could be misread as -d with the value
// bgo. The longer option name has to win; otherwise the device would no longer be x.
TEST(CommandLine, MultiLetterSingleDashOptionsAreNotOneLetterOptions) {
    const Args args = toArgs(parse(
        {"radiotest", "-d", "x", "-dbgo", "log.txt", "-dbgf", "%(message)s", "-fr", "ZIGBEE"}));
    EXPECT_EQ(args.device, "x");
    EXPECT_EQ(args.debug_filename, "log.txt");
    EXPECT_EQ(args.debug_format, "%(message)s");
    EXPECT_EQ(args.freq, "ZIGBEE");
}

TEST(CommandLine, ForceIsAFlagOfBootloaderOnly) {
    EXPECT_TRUE(toArgs(parse({"bootloader", "f", "--force", "-d", "x"})).force);
    const Args plain = toArgs(parse({"bootloader", "f", "-d", "x"}));
    EXPECT_FALSE(plain.force);
    EXPECT_EQ(plain.filename, "f");
    const ParseResult help = parse({"bootloader", "-h"});
    // The newline in the searched text pins the flag to the end of a usage line, and the brackets
    // mark it as optional.
    EXPECT_NE(help.text.find(" [--force]\n"), std::string::npos) << help.text;
    EXPECT_NE(help.text.find("  --force     "), std::string::npos) << help.text;
}

// Jobs are checked against the command they name: only the exact spelling
// is one (a job names it as the command line would).
TEST(CommandLine, ACommandIsFoundByItsExactName) {
    for (const char* name : {"info", "update", "bootloader", "se", "uart", "radiotest"}) {
        const CommandDef* command = toolParser().command(name);
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->name, name);
    }
    // An unknown name gives null rather than an error. upd is refused here, although long options
    // may be shortened on the command line.
    for (const char* other : {"", "Info", "info ", "upd", "--help"})
        EXPECT_EQ(toolParser().command(other), nullptr) << other;
}

// A run that fails for hours logs without end; the summary keeps where it
// started and where it ended, and repeats the last few.
TEST(FailureSummaryTest, KeepsTheFirstAndTheLatestProblemsOfAStorm) {
    // Both objects must exist before the first message: the summary is never handed a record, it
    // picks them up from the log while it lives.
    const test::LogCapture capture;
    const FailureSummary summary;
    // 100 more than the summary has room for, so that a gap in the middle must appear.
    const size_t logged = FailureSummary::KEPT_OLDEST + FailureSummary::KEPT_LATEST + 100;
    for (size_t i = 0; i < logged; ++i) {
        // A warning before each problem shows that warnings take no place in the summary; if they
        // did, the indexes checked below would shift.
        log::warning("not a problem");
        if (i % 2 == 0)
            log::critical("problem " + std::to_string(i));
        else
            log::error("problem " + std::to_string(i));
    }
    const std::vector<LoggedProblem> kept = summary.records();
    // Stops here on a wrong size, since the lines below index into the list.
    ASSERT_EQ(kept.size(), FailureSummary::KEPT_OLDEST + FailureSummary::KEPT_LATEST);
    EXPECT_EQ(kept.front().message, "problem 0");
    EXPECT_EQ(kept.front().level, log::CRITICAL);
    EXPECT_EQ(kept[FailureSummary::KEPT_OLDEST - 1].message,
              "problem " + std::to_string(FailureSummary::KEPT_OLDEST - 1));
    // Right after the oldest block the list jumps to the latest one. This entry is problem
    // KEPT_OLDEST + 100, so exactly the 100 problems between the two blocks are gone.
    EXPECT_EQ(kept[FailureSummary::KEPT_OLDEST].message,
              "problem " + std::to_string(logged - FailureSummary::KEPT_LATEST));
    EXPECT_EQ(kept.back().message, "problem " + std::to_string(logged - 1));
    // Odd numbers were logged as errors, so this holds only while the total logged is even, that
    // is, while the two KEPT constants add up to an even number.
    EXPECT_EQ(kept.back().level, log::ERROR);

    std::ostringstream out;
    summary.write(out, "run.log");
    std::string expected;
    // Of the kept problems only the last five are printed, oldest first, followed by the line that
    // names the log.
    for (size_t i = logged - 5; i < logged; ++i)
        expected += "tav_ble: problem " + std::to_string(i) + "\n";
    EXPECT_EQ(out.str(), expected + "tav_ble: failed; the log is in run.log\n");
}

TEST(CommandLine, LineSpeedIsANumberOrAuto) {
    // Letter case and surrounding spaces do not matter.
    for (const char* word : {"auto", "AUTO", "Auto", " auto "}) {
        const Args args = toArgs(parse({"update", "f", "-d", "x", "-b", word}));
        EXPECT_TRUE(args.baudrate_auto) << word;
        // With auto the number stays absent instead of falling back to 115200, so a caller must
        // look at baudrate_auto before it uses the speed.
        EXPECT_FALSE(args.baudrate) << word;
    }
    const Args given = toArgs(parse({"info", "-d", "x", "-b", "9600"}));
    EXPECT_FALSE(given.baudrate_auto);
    EXPECT_EQ(given.baudrate, 9600);
    // Only the whole word counts; anything else is read as a number and fails with the message for
    // integers.
    const ParseResult other = parse({"info", "-d", "x", "-b", "automatic"});
    EXPECT_EQ(other.outcome, Outcome::UsageError);
    EXPECT_NE(other.text.find("argument -b/--baudrate: invalid int value: 'automatic'"),
              std::string::npos)
        << other.text;
}

TEST(CommandLine, NoSubcommandRunsTheBanner) {
    // An empty command with outcome Run is a valid result, not an error; given no arguments, Main
    // prints its banner.
    const ParseResult result = parse({});
    EXPECT_EQ(result.outcome, Outcome::Run);
    EXPECT_TRUE(result.command.empty());
}

// Reports a missing text itself, because npos is the largest size_t: on the right side of
// EXPECT_LT a missing text would otherwise pass as coming last.
size_t positionOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at;
}

TEST(CommandLine, HelpListsOptionsInDeclarationOrder) {
    const ParseResult radiotest = parse({"radiotest", "-h"});
    ASSERT_EQ(radiotest.outcome, Outcome::Help);
    const std::string& r = radiotest.text;
    // Compares where each text first appears, so moving an option in the parser's table can break
    // these lines.
    EXPECT_LT(positionOf(r, "-d DEVICE"), positionOf(r, "-m {CARRIER,PN9,B10,PKG,MODEM}"));
    EXPECT_LT(positionOf(r, "-t TIMEOUT"), positionOf(r, "-b BAUDRATE"));
    EXPECT_LT(positionOf(r, "-b BAUDRATE"), positionOf(r, "-dbgf DEBUG_FORMAT"));
    EXPECT_NE(r.find("Rail test mode"), std::string::npos);
    EXPECT_NE(
        r.find("{ZIGBEE,2P4GHZ_ANTDIV_COEX,2P4GHZ_COEX,2P4GHZ_ANTDIV,2P4GHZ,BLE_CODED_500KBPS,"
               "BLE_CODED_125KBPS,BLE_2MBPS,BLE_1MBPS}"),
        std::string::npos);

    const std::string update = parse({"update", "--help"}).text;
    EXPECT_LT(positionOf(update, "usage: tav_ble update [-h] filename -d DEVICE"),
              positionOf(update, "Firmware file"));
    EXPECT_NE(update.find("Baude rate from 9600 to 921600"), std::string::npos);

    const std::string top = parse({"-h"}).text;
    EXPECT_NE(top.find("Tav BLE Serial Tool"), std::string::npos);
    EXPECT_LT(positionOf(top, "Prints board information"), positionOf(top, "Firmware upgrade"));
    EXPECT_LT(positionOf(top, "SE Upgrade"), positionOf(top, "Set UART speed"));
    EXPECT_LT(positionOf(top, "Set UART speed"), positionOf(top, "Radio test"));
}

TEST(ParseDecimal, DecimalOnly) {
    EXPECT_EQ(parseDecimal("11"), 11);
    EXPECT_EQ(parseDecimal(" -7 "), -7);
    EXPECT_EQ(parseDecimal("+5"), 5);
    // Refused are a hex or binary prefix, an empty text, an exponent, trailing letters and a
    // double sign. The last value does not fit even 64 bits and must come back absent, not cut to
    // the largest number.
    for (const char* bad : {"0x0B", "", "1e3", "12a", "0b1", "--1", "99999999999999999999"}) {
        EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
    }
}

TEST(VersionText, FourDottedDecimalParts) {
    // Each byte, from the highest down, is printed in decimal with at least two digits: 0x0A640001
    // splits into 10, 100, 0 and 1, which gives 10.100.00.01.
    EXPECT_EQ(func_update_version_int_to_str(0x02030003), "02.03.00.03");
    EXPECT_EQ(func_update_version_int_to_str(0), "00.00.00.00");
    EXPECT_EQ(func_update_version_int_to_str(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(func_update_version_int_to_str(0x0A640001), "10.100.00.01");
}

TEST(LockClassText, KnownStatesOnly) {
    EXPECT_EQ(LockClass::text(0), "UNLOCKED");
    EXPECT_EQ(LockClass::text(1), "DBG_LOCKED");
    EXPECT_EQ(LockClass::text(2), "APP_LOCKED");
    EXPECT_EQ(LockClass::text(3), "FULL_LOCKED");
    // A state outside the table gives no text, so a caller has to handle its absence.
    EXPECT_FALSE(LockClass::text(4));
}

using MainTest = test::ConsoleCapture;

// The system's own name for itself: uname's on Linux.
#ifdef _WIN32
constexpr const char* kPlatform = "Windows";
#else
constexpr const char* kPlatform = "Linux";
#endif

TEST_F(MainTest, BannerNamesThePlatformAndVersion) {
    FlowEnv env;
    EXPECT_EQ(Main({}, env), 0);
    EXPECT_EQ(console.str(),
              std::string("*** Platform: ") + kPlatform + " Version: 00.00.00.03 ***\n");
}

// The version in the form the other programs print it: the banner's
// number, one dotted part per byte.
TEST_F(MainTest, VersionPrintsTheToolsVersionAndNothingElse) {
    FlowEnv env;
    int ports_created = 0;
    // Returning null is enough: the test expects that nobody calls this, and the count would show
    // it.
    env.portFactory = [&](const std::string&, int) -> std::unique_ptr<Port> {
        ++ports_created;
        return nullptr;
    };
    std::ostringstream out;
    // The version goes to std::cout and not to the captured console, so cout's buffer is swapped
    // for the length of the call. It must be put back before out is destroyed, or cout would be
    // left with a dangling buffer.
    auto* const saved = std::cout.rdbuf(out.rdbuf());
    const int status = Main({"--version"}, env);
    std::cout.rdbuf(saved);
    EXPECT_EQ(status, 0);
    const std::string spelled =
        std::to_string(MY_VERSION >> 24) + "." + std::to_string((MY_VERSION >> 16) & 0xFF) + "." +
        std::to_string((MY_VERSION >> 8) & 0xFF) + "." + std::to_string(MY_VERSION & 0xFF);
    EXPECT_EQ(out.str(), "tav_ble " + spelled + "\n");
    EXPECT_EQ(ports_created, 0);
    EXPECT_TRUE(console.str().empty());
}

TEST(CommandLine, VersionIsATopLevelOptionOnly) {
    EXPECT_EQ(parse({"--version"}).outcome, Outcome::Version);
    const std::string top = parse({"-h"}).text;
    EXPECT_EQ(top.rfind("usage: tav_ble [-h] [--version] {info,", 0), 0U) << top;
    EXPECT_NE(top.find("  --version  "), std::string::npos) << top;
    // After a subcommand the option is refused even though the rest of the line is complete.
    const ParseResult inInfo = parse({"info", "-d", "x", "--version"});
    EXPECT_EQ(inInfo.outcome, Outcome::UsageError);
    EXPECT_NE(inInfo.text.find("unrecognized arguments: --version"), std::string::npos);
}

TEST_F(MainTest, LoggingThatCannotBeSetUpEndsWithFailureBeforeAnyPort) {
    FlowEnv env;
    int ports_created = 0;
    env.portFactory = [&](const std::string&, int) -> std::unique_ptr<Port> {
        ++ports_created;
        return nullptr;
    };
    // Two kinds of failure, spread over three subcommands: a log file in a directory that does not
    // exist, and a format that cannot be used, once for an unknown field and once for a field
    // without its conversion letter.
    const std::vector<std::vector<std::string>> cases = {
        {"info", "-d", "x", "-dbgo", "/nonexistent-dir/sub/log.txt"},
        {"info", "-d", "x", "-dbgf", "%(nofield)s"},
        {"update", "fw.bin", "-d", "x", "-dbgf", "%(message)"},
        {"uart", "9600", "-d", "x", "-dbgo", "/nonexistent-dir/log"},
    };
    for (const auto& args : cases) {
        EXPECT_EQ(Main(args, env), -1) << args[0];
    }
    // Checked after the loop, so one count covers all four command lines; the console must have
    // stayed empty through them as well.
    EXPECT_EQ(ports_created, 0);
    EXPECT_TRUE(console.str().empty());
}

}  // namespace
}  // namespace tav::cli

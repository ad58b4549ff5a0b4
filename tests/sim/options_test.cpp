// The simulator program's command line, parsed in-process.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "program/options.h"
#include "program/run.h"

namespace tav::sim {
namespace {

// Passes argument lists to parseOptions() and checks either the settings that result or the error
// text. A successful parse fills options; a failed one leaves it empty and sets error. The tables
// cover accepted and refused arguments, and parseUnsigned(), which reads whole numbers, is then
// tested by itself. The last tests call runProgram() with string streams, using arguments that
// make it return early with an exit code, so no simulator session has to be run.
TEST(Options, NoneGiveAHealthyModernAdapter) {
    const ParsedOptions parsed = parseOptions({});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const ProgramOptions& o = *parsed.options;
    EXPECT_EQ(o.config.board, BoardRecord{});
    // Pinned by value, because the comparison with a default BoardRecord above would still hold if
    // the default itself changed.
    EXPECT_EQ(o.config.board.answerLength, 46u);
    EXPECT_EQ(o.config.probeText, "7A3C91E05B2D48F6A1C3E5F7092B4D6F");
    EXPECT_EQ(o.config.baudrate, 115200);
    EXPECT_TRUE(o.config.faults.empty());
    EXPECT_FALSE(o.pace);
    EXPECT_FALSE(o.dumpPath);
    EXPECT_EQ(o.config.commandHistory, 4096u);
    EXPECT_FALSE(o.linkPath);
}

// The check is a function, so that one table can test fields of different types and several
// options at once.
struct SettingCase {
    std::vector<std::string> args;
    std::function<bool(const ProgramOptions&)> holds;
};

class Settings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(Settings, Applied) {
    const ParsedOptions parsed = parseOptions(GetParam().args);
    // ASSERT, not EXPECT: the next line reads through the optional, which must not be done when it
    // is empty. The parser's error is printed on failure.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(GetParam().holds(*parsed.options));
}

// Numbers may be decimal or hex, with 0x or 0X in front: 33751042 is 0x02030002, and 0X10 is 16. A
// value may follow its option as the next argument or after an equals sign. The chip UUID case
// uses the largest 64-bit value, which a signed parse would lose.
INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(
        SettingCase{{"--chip-uuid", "0xFFFFFFFFFFFFFFFF"},
                    [](const ProgramOptions& o) { return o.config.board.chipUuid == ~0ull; }},
        SettingCase{
            {"--sdk-version=0x02030004"},
            [](const ProgramOptions& o) { return o.config.board.sdkVersion == 0x02030004; }},
        SettingCase{
            {"--bootloader-version", "33751042"},
            [](const ProgramOptions& o) { return o.config.board.bootloaderVersion == 0x02030002; }},
        SettingCase{{"--se-version", "0X10"},
                    [](const ProgramOptions& o) { return o.config.board.seVersion == 16; }},
        SettingCase{{"--time-stamp", "0", "--lock-status", "3"},
                    [](const ProgramOptions& o) {
                        // Zero is a proper value for the time stamp, not a sign that the option is
                        // missing.
                        return o.config.board.timeStamp == 0 && o.config.board.lockStatus == 3;
                    }},
        SettingCase{
            {"--image-base-min", "0x7C000", "--image-base-max", "0x40000", "--page-size", "0"},
            [](const ProgramOptions& o) {
                // The lowest base is above the highest here, and the page size is 0. Both are
                // accepted: options are not checked against each other, so a board with odd
                // records can be simulated.
                return o.config.board.imageBaseMin == 0x7C000 &&
                       o.config.board.imageBaseMax == 0x40000 && o.config.board.pageSize == 0;
            }},
        SettingCase{{"--family", "255", "--chip", "0", "--crc32-key", "1", "--flags", "0xFC"},
                    [](const ProgramOptions& o) {
                        return o.config.board.familyCode == 255 && o.config.board.chipCode == 0 &&
                               o.config.board.crc32KeyUpdate == 1 && o.config.board.flags == 0xFC;
                    }},
        SettingCase{{"--answer-length", "39"},
                    [](const ProgramOptions& o) { return o.config.board.answerLength == 39; }},
        SettingCase{{"--probe-text", "GENERIC"},
                    [](const ProgramOptions& o) { return o.config.probeText == "GENERIC"; }},
        SettingCase{
            {"--restart-time", "0.25", "--after-restart", "unchanged", "--version-step", "2"},
            [](const ProgramOptions& o) {
                // 0.25 has an exact binary form, so comparing with == is dependable.
                return o.config.restartTime == 0.25 &&
                       o.config.afterRestart == AfterRestart::Unchanged &&
                       o.config.versionStep == 2;
            }},
        SettingCase{
            {"--after-restart", "lowered"},
            [](const ProgramOptions& o) { return o.config.afterRestart == AfterRestart::Lowered; }},
        SettingCase{{"--after-restart", "never"},
                    [](const ProgramOptions& o) {
                        return o.config.afterRestart == AfterRestart::NeverReturns;
                    }},
        SettingCase{
            {"--no-soft-reset-install", "--refuse-trigger", "se", "--refuse-trigger", "update"},
            [](const ProgramOptions& o) {
                // A repeated option adds to the list instead of replacing it, and the list keeps
                // the order of the command line: se first, then update.
                return !o.config.softResetInstalls &&
                       o.config.refusedTriggers ==
                           std::vector<uint16_t>{kOpcodeUpdateSe, kOpcodeUpdate};
            }},
        SettingCase{{"--stall-timeout", "0"},
                    [](const ProgramOptions& o) { return !o.config.stallTimeout; }},
        SettingCase{
            {"--fault", "silence:0xFF00:3", "--fault", "noise", "--fault", "truncated:any:all"},
            [](const ProgramOptions& o) {
                // The form is kind, opcode and number of answers, split by colons, the last two
                // optional. Left out, they mean any opcode and one answer, as for noise. The words
                // any and all say it outright: an empty opcode, and -1 for no limit.
                const auto& f = o.config.faults;
                return f.size() == 3 && f[0].fault == Fault::Silence &&
                       f[0].opcode == kOpcodeProbe && f[0].answers == 3 &&
                       f[1].fault == Fault::Noise && !f[1].opcode && f[1].answers == 1 &&
                       f[2].fault == Fault::Truncated && !f[2].opcode && f[2].answers == -1;
            }},
        SettingCase{
            {"--noise", "aa55", "--fault-vendor-status", "0x8001", "--fault-hci-status", "12"},
            [](const ProgramOptions& o) {
                // Noise is given as bare hex pairs without 0x, in either case; the two status
                // values are ordinary numbers, so 12 is decimal.
                return o.config.faultValues.noise == Bytes{0xAA, 0x55} &&
                       o.config.faultValues.vendorStatus == 0x8001 &&
                       o.config.faultValues.completeStatus == 12;
            }},
        SettingCase{{"--baud", "921600", "--pace", "--strict-baud"},
                    [](const ProgramOptions& o) {
                        // --pace and --strict-baud take no value of their own, so the argument
                        // after --pace is read as the next option.
                        return o.config.baudrate == 921600 && o.pace && o.config.strictLineSpeed;
                    }},
        SettingCase{{"--dump", "/tmp/d.json", "--link=/tmp/ttyTAV", "--stdin-lifetime"},
                    [](const ProgramOptions& o) {
                        // Mixes both ways of giving a value in one command line, with a plain
                        // switch after them.
                        return o.dumpPath == "/tmp/d.json" && o.linkPath == "/tmp/ttyTAV" &&
                               o.stdinLifetime;
                    }},
        SettingCase{{"--dump-commands", "0x10"},
                    [](const ProgramOptions& o) { return o.config.commandHistory == 16; }},
        SettingCase{{"--cut-link", "131"},
                    [](const ProgramOptions& o) {
                        // Without a second part one session is cut.
                        return o.config.linkCut && o.config.linkCut->afterCommands == 131 &&
                               o.config.linkCut->sessions == 1;
                    }},
        SettingCase{{"--cut-link=0:all"},
                    [](const ProgramOptions& o) {
                        // Zero is a valid number of commands here, meaning a cut before the first
                        // one, though zero sessions is refused further down.
                        return o.config.linkCut && o.config.linkCut->afterCommands == 0 &&
                               o.config.linkCut->sessions == -1;
                    }},
        SettingCase{{"--cut-link", "5:3"},
                    [](const ProgramOptions& o) {
                        return o.config.linkCut && o.config.linkCut->afterCommands == 5 &&
                               o.config.linkCut->sessions == 3;
                    }},
        SettingCase{{"--line-damage", "0.01", "--line-damage-commands", "1", "--line-damage-seed",
                     "0xFFFFFFFFFFFFFFFF", "--line-damage-from", "131"},
                    [](const ProgramOptions& o) {
                        const LineDamage& d = o.config.lineDamage;
                        // A rate of exactly 1 is allowed, while 1.5 is refused further down. The
                        // seed uses all 64 bits, so it must not pass through a signed or
                        // floating-point type.
                        return d.answerRate == 0.01 && d.commandRate == 1 && d.seed == ~0ull &&
                               d.fromCommand == 131;
                    }},
        SettingCase{{"-h"}, [](const ProgramOptions& o) { return o.help; }}));

// The parameter is the argument list itself; these cases differ only in what is wrong with it.
class Rejected : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Rejected, WithAnErrorText) {
    const ParsedOptions parsed = parseOptions(GetParam());
    // Both are checked, since a refusal without a text would leave the user with nothing to go on.
    EXPECT_FALSE(parsed.options);
    EXPECT_FALSE(parsed.error.empty());
}

// The groups are unknown options and words, missing values, numbers too large for their field (256
// for the lock status, 0x10000 for the page size), broken numbers such as 0x without digits, and
// counts of zero where at least one is needed. The noise text ABC has an odd number of digits, and
// --pace=yes gives a value to a switch. Each list holds one fault, so a refusal can have no other
// cause.
INSTANTIATE_TEST_SUITE_P(
    Table, Rejected,
    ::testing::Values(
        std::vector<std::string>{"--colour"}, std::vector<std::string>{"--sdk-version"},
        std::vector<std::string>{"--lock-status", "256"},
        std::vector<std::string>{"--page-size", "0x10000"},
        std::vector<std::string>{"--sdk-version", "0x1G"},
        std::vector<std::string>{"--sdk-version", "-1"},
        std::vector<std::string>{"--sdk-version", "0x"},
        std::vector<std::string>{"--answer-length", "248"},
        std::vector<std::string>{"--probe-text", std::string(248, 'A')},
        std::vector<std::string>{"--restart-time", "-1"},
        std::vector<std::string>{"--restart-time", "soon"},
        std::vector<std::string>{"--after-restart", "later"},
        std::vector<std::string>{"--refuse-trigger", "uart"},
        std::vector<std::string>{"--fault", "slow"},
        std::vector<std::string>{"--fault", "noise:0x10000"},
        std::vector<std::string>{"--fault", "noise:any:0"},
        std::vector<std::string>{"--fault", "noise:any:1:2"},
        std::vector<std::string>{"--noise", "ABC"}, std::vector<std::string>{"--baud", "0"},
        std::vector<std::string>{"--pace=yes"}, std::vector<std::string>{"--cut-link", "-1"},
        std::vector<std::string>{"--cut-link", "3:0"},
        std::vector<std::string>{"--cut-link", "3:some"},
        std::vector<std::string>{"--cut-link", ":2"},
        std::vector<std::string>{"--line-damage", "1.5"},
        std::vector<std::string>{"--line-damage", "-0.1"},
        std::vector<std::string>{"--line-damage-commands", "often"},
        std::vector<std::string>{"--line-damage-seed", "0x"},
        std::vector<std::string>{"--line-damage-from", "-3"},
        std::vector<std::string>{"--dump-commands", "many"}));

// The second argument is the largest value accepted, itself included: 10 passes and 11 does not.
// The same bound holds for hex, where 0x0A is 10.
TEST(Numbers, DecimalAndHexWithinBounds) {
    EXPECT_EQ(parseUnsigned("0", 10), 0u);
    EXPECT_EQ(parseUnsigned("10", 10), 10u);
    EXPECT_EQ(parseUnsigned("0x0A", 10), 10u);
    EXPECT_FALSE(parseUnsigned("11", 10));
    EXPECT_FALSE(parseUnsigned("", 10));
    // The whole text must be digits: neither a sign in front nor a space behind is skipped.
    EXPECT_FALSE(parseUnsigned("+1", 10));
    EXPECT_FALSE(parseUnsigned("1 ", 10));
    // This is 2 to the power 64, one more than the largest 64-bit value. It must be refused, not
    // wrapped round to 0.
    EXPECT_FALSE(parseUnsigned("18446744073709551616", ~0ull));
}

TEST(Program, UsageErrorAndHelpEndWithoutAPseudoTerminal) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runProgram("tav_ble_sim", {"--lock-status", "300"}, out, err), kExitUsage);
    // A usage error goes to the error stream alone, which keeps the output free for whoever reads
    // it from a script.
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("--lock-status: invalid value '300'"), std::string::npos) << err.str();

    // A fresh stream, so that the help can be compared as a whole text.
    std::ostringstream helpOut;
    EXPECT_EQ(runProgram("tav_ble_sim", {"--help"}, helpOut, err), kExitOk);
    EXPECT_EQ(helpOut.str(), usageText("tav_ble_sim"));
    // The comparison above holds for whatever usageText() returns, so the option names are also
    // looked up in the text.
    for (const char* option :
         {"--answer-length", "--fault", "--pace", "--dump", "--dump-commands", "--link",
          "--stdin-lifetime", "--restart-time", "--after-restart", "--cut-link", "--line-damage",
          "--line-damage-commands", "--line-damage-seed", "--line-damage-from"}) {
        EXPECT_NE(helpOut.str().find(option), std::string::npos) << option;
    }
}

}  // namespace
// A dump that cannot be written is told before the session starts, with
// the system's reason, rather than after a long run whose record is lost.
TEST(Program, ADumpFileThatCannotBeWrittenEndsItBeforeThePseudoTerminal) {
    // A folder cannot be opened as a file, and a file cannot be created in a folder that does not
    // exist.
    for (const std::string& path :
         {std::string("/"), std::string("/nonexistent-folder/dump.json"), std::string("")}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runProgram("tav_ble_sim", {"--dump", path}, out, err), kExitFailure) << path;
        EXPECT_EQ(out.str(), "") << path;  // no pseudo-terminal was announced
        // rfind() with position 0 can match only at the start, so this asks that the message
        // begins with this text and nothing comes before it.
        EXPECT_EQ(err.str().rfind("cannot write the dump file " + path + ": ", 0), 0u) << err.str();
        // The right side is the length of the message with no reason, line end included; anything
        // longer must hold some text after the colon.
        EXPECT_GT(err.str().size(), ("cannot write the dump file " + path + ": \n").size())
            << "the reason is given";
    }
}

}  // namespace tav::sim

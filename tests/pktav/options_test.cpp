// The command line parsed in-process, and the key files' text.
#include "options.h"
#include "key_files.h"
#include "pktav_test_support.h"

namespace tav::test {
namespace {

using pktav::Action;

// Mixes the accepted spellings on purpose: short and long options, a value as the next argument or
// after "=", and numbers in decimal or hex. "BOOT RAM" is one argument containing a space.
TEST(Options, PackTakesEveryOption) {
    const pktav::ParsedCommand parsed = pktav::parseCommandLine({"pack",
                                                                 "-t",
                                                                 "BOOT RAM",
                                                                 "--chip=MGM211LA02JNF",
                                                                 "-f",
                                                                 "srec",
                                                                 "-a",
                                                                 "0x10",
                                                                 "--app-version",
                                                                 "42",
                                                                 "--se-version",
                                                                 "0x0103",
                                                                 "-z",
                                                                 "-k",
                                                                 "p.json",
                                                                 "-n",
                                                                 "name",
                                                                 "--timestamp",
                                                                 "5",
                                                                 "in",
                                                                 "out"});
    // The parsed command is optional, so this has to hold before the reference below is taken. On
    // failure the parser's own message is printed.
    ASSERT_TRUE(parsed.command) << parsed.error;
    const pktav::PackOptions& p = parsed.command->pack;
    EXPECT_EQ(parsed.command->action, Action::Pack);
    EXPECT_EQ(p.type, 2);
    EXPECT_EQ(p.chip_name, "MGM211LA02JNF");
    EXPECT_EQ(p.input_format, pktav::ImageFormat::SRecord);
    EXPECT_EQ(p.base_addr, 0x10u);
    EXPECT_EQ(p.version_app, 42u);
    // 0x0103 is read as hex, which makes 259; the leading zero changes nothing.
    EXPECT_EQ(p.se_version, 0x103u);
    EXPECT_TRUE(p.compress);
    EXPECT_EQ(p.key_profile, "p.json");
    EXPECT_EQ(p.name, "name");
    EXPECT_EQ(p.timestamp, 5u);
    // Of the operands, the last one becomes the output and those before it the inputs. The inputs
    // are a list because a KEY container takes two files.
    EXPECT_EQ(p.inputs, std::vector<std::string>{"in"});
    EXPECT_EQ(p.output, "out");
}

// Each command line has one problem, and the message must name it in the words the user typed or
// the option's long name: a bad value after -t is reported for --type.
TEST(Options, ProblemsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        // Only the beginning of the message; the parser may add more text after it.
        std::string error;
    };
    // Some near misses are told apart here. "12x" starts as a number but is refused because of its
    // tail. "-z=1" is unknown as a whole, since a short option has no "=" form, whereas "--lz4=1"
    // names a known option that takes no value. "--key" is not accepted as an abbreviation of
    // --key-profile.
    const std::vector<Case> cases = {
        {{}, "a subcommand is missing"},
        {{"unpack"}, "unknown subcommand unpack"},
        {{"pack", "-c", "X", "in"}, "pack takes INPUT OUTPUT"},
        {{"pack", "-t", "KEY", "-c", "X", "in", "out"},
         "pack -t KEY takes ENCRYPTION_KEY_FILE SIGNING_TOKEN_FILE OUTPUT"},
        {{"pack", "-t", "8", "-c", "X", "in", "out"}, "invalid value for --type"},
        {{"pack", "-c", "X", "-a", "12x", "in", "out"}, "invalid value for --base-address"},
        {{"pack", "-c", "X", "--product-id", "00", "in", "out"}, "invalid value for --product-id"},
        {{"pack", "-c", "X", "-z=1", "in", "out"}, "unknown option -z=1"},
        {{"pack", "-c", "X", "--lz4=1", "in", "out"}, "option --lz4 takes no value"},
        {{"pack", "-c"}, "option -c needs a value"},
        {{"info"}, "info takes FILE"},
        {{"info", "--key", "a"}, "unknown option --key"},
        {{"extract", "a"}, "extract takes FILE OUTPUT"},
    };
    for (const Case& c : cases) {
        const pktav::ParsedCommand parsed = pktav::parseCommandLine(c.args);
        EXPECT_FALSE(parsed.command) << c.error;
        // Cuts the actual message to the length of the expected one before comparing. A message
        // that is too short stays as it is and so fails.
        EXPECT_EQ(parsed.error.substr(0, c.error.size()), c.error) << parsed.error;
    }
}

TEST(Options, VersionAndHelp) {
    const ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so nothing but this line may be printed. The std::string at
    // the front is what lets + join the pieces.
    EXPECT_EQ(version.out, std::string("tav_pktav ") + TAV_VERSION + "\n");
    const ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("it is not read from the image"), std::string::npos);
    const ToolRun usage = runTool({"pack"});
    // Status 2 marks a wrong command line, apart from the 1 that info returns for a file with a
    // failed check. The usage then goes to the error stream, while requested help goes to standard
    // output with status 0.
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: tav_pktav"), std::string::npos);
}

// "SUBCOMMAND --help" anywhere an option may stand prints that subcommand's
// usage and options alone, even after options or without its operands.
TEST(Options, HelpOfOneSubcommand) {
    struct Case {
        std::vector<std::string> args;
        const char* usage;   // its first line
        const char* option;  // one of its options
        // Must be absent from the output, which shows that the help was limited to the subcommand
        // asked for.
        const char* other;   // another subcommand's option heading
    };
    // The second case asks for help after an option with its value. The last one gives extract a
    // single operand, which would be an error by itself, so the request for help has to win over
    // the operand count.
    const Case cases[] = {
        {{"pack", "--help"},
         "usage: tav_pktav pack -t TYPE -c CHIP [options] INPUT OUTPUT\n",
         "  -z, --lz4 ",
         "info options:"},
        {{"pack", "-c", "X", "-h"},
         "usage: tav_pktav pack -t TYPE",
         "--timestamp SECONDS",
         "extract options:"},
        {{"info", "-h"},
         "usage: tav_pktav info [--json] [-k PROFILE] FILE\n",
         "--json ",
         "pack options:"},
        {{"extract", "a.pktav", "--help"},
         "usage: tav_pktav extract [-f FORMAT] [-k PROFILE] FILE OUTPUT\n",
         "or keys: a KEY container",
         "pack options:"},
    };
    for (const Case& c : cases) {
        // Labels failures inside the loop with the subcommand and its last argument, for example
        // "extract --help".
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const ToolRun help = runTool(c.args);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        // Searching backwards from position 0 can match only at the very start, so the usage line
        // must come first. Where the expected text ends in a newline, the line is pinned to its
        // end too.
        EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << help.out;
        EXPECT_NE(help.out.find(c.option), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find(c.other), std::string::npos) << help.out;
    }
    // A value that reads "--help" is the option's value, not a request.
    const pktav::ParsedCommand named =
        pktav::parseCommandLine({"pack", "-c", "X", "-n", "--help", "in.bin", "out.pktav"});
    ASSERT_TRUE(named.command) << named.error;
    EXPECT_EQ(named.command->action, pktav::Action::Pack);
    EXPECT_EQ(named.command->pack.name, "--help");
}

TEST(KeyFiles, TextWithLabelsCommentsAndSpaces) {
    struct Case {
        std::string text;
        // nullopt means the text is refused, which is different from empty bytes.
        std::optional<Bytes> bytes;
    };
    // Comment lines, blank lines, spaces and carriage returns do not count, and hex digits may be
    // of either case. A label is dropped up to its colon, and the lines are joined in file order,
    // so 0102 and 0304 give 1, 2, 3, 4. An empty text is valid and yields no bytes. A character
    // that is not a hex digit, or an odd number of digits such as "012", refuses the text.
    const std::vector<Case> cases = {
        {"00112233\n", Bytes{0x00, 0x11, 0x22, 0x33}},
        {"# a comment\n\nAA BB\r\ncc\n", Bytes{0xAA, 0xBB, 0xCC}},
        {"MFG_SIGNED_BOOTLOADER_KEY_X : 0102\nMFG_SIGNED_BOOTLOADER_KEY_Y: 0304\n",
         Bytes{1, 2, 3, 4}},
        {"", Bytes{}},
        {"0g\n", std::nullopt},
        {"012\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pktav::parseKeyFileText(c.text), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace tav::test

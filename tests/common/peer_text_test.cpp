/*
 * Checks the two filters for text that comes from another machine or program. peerText is for a
 * value inside a log line: it escapes line ends, controls, invisible formatting characters and
 * malformed UTF-8, and doubles backslashes so an escape can't be mistaken for original text.
 * terminalSafeText is for whole console output: the caller names the controls that may pass, and
 * backslashes and stray bytes stay as they are.
 */
#include "log/peer_text.h"

#include <gtest/gtest.h>

namespace tav::log {
namespace {

TEST(PeerText, EscapesWhatCouldForgeOrBreakALogLine) {
    // Some literals are split in two because a hex escape takes in as many hex digits as follow:
    // without the split, \x9b and 31 would be read as one number. The nul case gives its length,
    // 8, since a plain literal would end at the zero byte.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain /dev/ttyUSB0", "plain /dev/ttyUSB0"},
        {"a\nINFO forged line", "a\\nINFO forged line"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[2Jclear", "\\x1B[2Jclear"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xC2\\x9B31m"},
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
        {"abc\xe2\x80\xae"
         "cba",
         "abc\\u202Ecba"},
        {"iso\xe2\x81\xa6late\xe2\x81\xa9", "iso\\u2066late\\u2069"},
        {"mark\xd8\x9c", "mark\\u061C"},
        {"nbsp\xc2\xa0 and \xe2\x80\x94 dash kept", "nbsp\xc2\xa0 and \xe2\x80\x94 dash kept"},
        {"lone \xff\xfe", "lone \\xFF\\xFE"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"too high \xf4\x90\x80\x80", "too high \\xF4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peerText(c.in), c.out) << c.in;
    }
}

TEST(PeerText, LongTextIsCutAndMarked) {
    // The limit counts input bytes and the mark comes on top: 500 letters become 10 and three
    // dots, while exactly 10 stay unmarked.
    EXPECT_EQ(peerText(std::string(500, 'a'), 10), std::string(10, 'a') + "...");
    EXPECT_EQ(peerText(std::string(10, 'a'), 10), std::string(10, 'a'));
    // A cut through a multi-byte character leaves its start escaped, never a
    // broken sequence in the log.
    EXPECT_EQ(peerText("ab\xe2\x82\xac", 3), "ab\\xE2...");
}

// A remote tool's console output keeps its line ends, tabs and progress
// redraws; what could drive the terminal does not get through.
TEST(TerminalSafeText, KeepsTheAllowedControlsAndEscapesTheRest) {
    // Compare with the table above: here a backslash stays single and the lone byte FF passes, yet
    // the C1 control C2 9B is still escaped.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Openning port ....\tOK\r\n", "Openning port ....\tOK\r\n"},
        {"\x1b]0;title\x07rest", "\\x1B]0;title\\x07rest"},
        {"\x1b[2J", "\\x1B[2J"},
        {"back\\slash kept", "back\\slash kept"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xC2\\x9B31m"},
        {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},
        {"not utf-8 \xff", "not utf-8 \xff"},
        {std::string("nul\0", 4), "nul\\x00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminalSafeText(c.in, "\t\r\n"), c.out) << c.in;
    }
    // Without the newline in the allowed set it is escaped, in hex and not as \n.
    EXPECT_EQ(terminalSafeText("a\tb\n", "\t"), "a\tb\\x0A");
}

}  // namespace
}  // namespace tav::log

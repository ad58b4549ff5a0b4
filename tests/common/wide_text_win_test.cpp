// Text between Windows' UTF-16 and the programs' UTF-8, through Windows' own
// conversion (run under Wine by the cross build).
#include "aux/wide_text.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace tav {
namespace {

struct TextCase {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

class BothWays : public ::testing::TestWithParam<TextCase> {};

TEST_P(BothWays, ConvertsLosslessly) {
    const TextCase& c = GetParam();
    EXPECT_EQ(utf8FromWide(c.wide), c.utf8);
    EXPECT_EQ(wideFromUtf8(c.utf8), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BothWays,
    ::testing::Values(TextCase{"empty", "", L""}, TextCase{"ascii", "COM3", L"COM3"},
                      TextCase{"latin", "Bj\xC3\xB6rn", L"Bj\u00F6rn"},
                      TextCase{"cyrillic", "\xD0\x94\xD0\xBE\xD0\xBC", L"\u0414\u043E\u043C"},
                      // Outside the BMP: a surrogate pair in UTF-16.
                      TextCase{"plug emoji", "\xF0\x9F\x94\x8C", L"\xD83D\xDD0C"},
                      // A REG_MULTI_SZ keeps its separators.
                      TextCase{"embedded nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    test::NameFromWhat());

// What cannot be converted becomes U+FFFD rather than ending the text.
TEST(WideText, UnpairedSurrogateBecomesReplacementCharacter) {
    EXPECT_EQ(utf8FromWide(L"A\xD800"
                           L"B"),
              "A\xEF\xBF\xBD"
              "B");
}

TEST(WideText, BytesThatAreNotUtf8BecomeReplacementCharacter) {
    EXPECT_EQ(wideFromUtf8("A\xFF"
                           "B"),
              L"A\xFFFD"
              L"B");
}

}  // namespace
}  // namespace tav

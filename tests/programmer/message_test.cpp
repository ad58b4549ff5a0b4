// The catalogue texts that the container decoder reports, word for word.
#include <gtest/gtest.h>

#include "message.h"

namespace tav::test {
namespace {

// Each row pairs a member of a default-built catalogue with its full text typed out again here, so
// a reworded message fails until its row is changed too. Texts holding %s are compared unfilled,
// before formatMessage puts anything in.
TEST(TAVProgMessageLanguageTexts, DecoderTextsWordForWord) {
    const TAVProgMessageLanguage lang;
    const std::vector<std::pair<std::string, std::string>> table = {
        {lang.STRING_ERROR_DECODE_SMALL, "The data to decode is too small."},
        {lang.STRING_ERROR_DECODE_CRC, "The checksum of the decoded data does not match."},
        {lang.STRING_ERROR_DECODE_DATA,
         "The decoded data is not valid even though the checksum matches."},
        {lang.STRING_ERROR_CHIP_DECODE_INT,
         "It was not possible to recognize the chip in the format."},
        {lang.STRING_ERROR_FILE_PROFILE_NONE, "Specify the key profile for pktav."},
        {lang.STRING_ERROR_FILE_FAILED_EXISTS, "No such file exists %s"},
        {lang.STRING_ERROR_FILE_FAILED_PARSE, "The file is not valid %s"},
        {lang.STRING_ERROR_EXTRACT_HEADER, "Failed to unpack header"},
        {lang.STRING_ERROR_EXTRACT_DATA, "Failed to unpack data: %s"},
    };
    for (const auto& [actual, expected] : table) {
        EXPECT_EQ(actual, expected);
    }
}

// The last row shows that an inserted argument is not searched again: "path %s" filled with "has
// %s inside" keeps the %s that came with the argument. A text without %s comes back unchanged and
// the argument is dropped; %d does not count as a placeholder.
TEST(FormatMessage, ReplacesTheFirstPlaceholderOnly) {
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        {"No such file exists %s", "/tmp/k.json", "No such file exists /tmp/k.json"},
        {"%s and %s", "a", "a and %s"},
        {"no placeholder", "x", "no placeholder"},
        {"keeps %d", "x", "keeps %d"},
        {"path %s", "has %s inside", "path has %s inside"},
    };
    for (const auto& [text, arg, expected] : table) {
        EXPECT_EQ(formatMessage(text, arg), expected);
    }
}

}  // namespace
}  // namespace tav::test

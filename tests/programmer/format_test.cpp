// Code tables of the container format and their text forms.
#include <gtest/gtest.h>

#include "sign.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;

// Pins the code tables, sizes and start bytes of the container format to literal values. Other
// tests take names and sizes from the same class, so a wrong table entry would go unnoticed there
// and has to be caught here.
TEST(PktavTypeName, KnownCodesAndUnknown) {
    const std::vector<std::pair<int, std::string>> table = {
        {0, "BOOT"},    {1, "PROGBOARD"}, {2, "BOOT RAM"}, {3, "APP"},
        {4, "KEY"},     {5, "EXTENSION"}, {6, "SE"},       {7, "BOOT PROG"},
        {8, "UNKNOWN"}, {255, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& [code, name] : table) {
        EXPECT_EQ(Sign::pktavTypeName(code), name) << "type " << code;
    }
}

TEST(PktavObjFormatName, KnownBitsLowestFirstUnknownIgnored) {
    // Each known bit adds its name, joined by a bar: 5 = 1 + 4 gives "BIN|LZ4". Unknown bits are
    // ignored, so 0x0C = 8 + 4 gives "LZ4", and a value with no known bit, such as 8 or 0xF8,
    // gives "N/A".
    const std::vector<std::pair<int, std::string>> table = {{0, "N/A"},
                                                            {1, "BIN"},
                                                            {2, "AES"},
                                                            {4, "LZ4"},
                                                            {3, "BIN|AES"},
                                                            {5, "BIN|LZ4"},
                                                            {6, "AES|LZ4"},
                                                            {7, "BIN|AES|LZ4"},
                                                            {8, "N/A"},
                                                            {0xF8, "N/A"},
                                                            {0xFF, "BIN|AES|LZ4"},
                                                            {0x0C, "LZ4"}};
    for (const auto& [obj, name] : table) {
        EXPECT_EQ(Sign::pktavObjFormatName(obj), name) << "obj " << obj;
    }
}

TEST(PktavConstants, SizesAndStartBytes) {
    EXPECT_EQ(Sign::PKTAV_SIGNATURE_LEGHT, 64u);
    EXPECT_EQ(Sign::PKTAV_HEADER_SIZE, 80u);
    EXPECT_EQ(Sign::PKTAV_HEADER_AES_CTR_SIZE, 32u);
    // The minimum is the sum 80 + 32 + 16: header, segment and one block of payload.
    EXPECT_EQ(Sign::PKTAV_INNER_MIN_SIZE, 128u);
    EXPECT_EQ(Sign::PROGRAMMER_MAX_FNAME, 31u);
    // Copied into a byte vector so that it can be compared with the list. These 14 bytes decide
    // whether a file is read as a container or as a bare inner record.
    const Bytes start(Sign::PKTAV_SIGNATURE_START.begin(), Sign::PKTAV_SIGNATURE_START.end());
    EXPECT_EQ(start, (Bytes{0x2E, 0x70, 0x6B, 0x74, 0x61, 0x76, 0x86, 0xCA, 0xD5, 0x22, 0xC5, 0x0C,
                            0x44, 0x94}));
}

}  // namespace
}  // namespace tav::test

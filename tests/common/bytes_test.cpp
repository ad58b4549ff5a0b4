/*
 * Checks the byte helpers: integers to and from byte arrays, a multi-byte counter, and two hex
 * text layouts. Most cases sit in tables whose rows hold the arguments and the exact result. The
 * integer tests also run the two conversions against each other, which ties their default byte
 * orders together.
 */
#include "aux/bytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace tav {
namespace {

// With inv true the first byte is the lowest, so 34 12 reads as 0x1234; with inv false the first
// byte is the highest and the same bytes read as 0x3412.
struct ReadCase {
    Bytes bytes;
    size_t n;
    bool inv;
    uint64_t expected;
};

class CostructIntTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CostructIntTest, ReadsTheFirstNBytesInTheAskedOrder) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(tav_costruct_int(c.bytes, c.n, c.inv), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CostructIntTest,
    ::testing::Values(
        ReadCase{{0x34, 0x12}, 2, true, 0x1234}, ReadCase{{0x34, 0x12}, 2, false, 0x3412},
        // Missing positions read as zeros: low bytes in big-endian order...
        ReadCase{{0x12, 0x34}, 4, false, 0x12340000},
        // ...high bytes in little-endian order.
        ReadCase{{0x34, 0x12}, 4, true, 0x1234}, ReadCase{{0x34, 0x12}, 0, true, 0},
        ReadCase{{}, 4, true, 0},
        // Bytes beyond n are ignored.
        ReadCase{{0x01, 0x02, 0x03}, 1, true, 0x01},
        ReadCase{
            {0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}, 8, true, 0x0011223344556677ULL}));

// The flag works the other way round from the one in tav_costruct_int: here true puts the high
// byte first, and the default is low byte first. Bytes that do not fit are dropped from the top,
// so 0x123456 in two bytes keeps only 0x3456, and -1 gives FF in each byte.
TEST(IntToArr, WritesLowBytesInEitherOrder) {
    EXPECT_EQ(tav_int_toarr(0x1234, 2), (Bytes{0x34, 0x12}));
    EXPECT_EQ(tav_int_toarr(0x1234, 2, true), (Bytes{0x12, 0x34}));
    EXPECT_EQ(tav_int_toarr(0x123456, 2), (Bytes{0x56, 0x34}));
    EXPECT_EQ(tav_int_toarr(-1, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_TRUE(tav_int_toarr(0x1234, 0).empty());
}

TEST(IntToArr, ReadsBackWhatItWrote) {
    const uint64_t values[] = {0, 1, 0x80, 0xFF, 0x1234, 0xFFFF, 0x123456, 0xFFFFFFFF};
    for (size_t n = 1; n <= 4; ++n) {
        for (uint64_t v : values) {
            // Values too large for n bytes would come back truncated. For n = 1 the bound is 256,
            // so 0xFF is tried and 0x1234 is skipped.
            if (v >= (1ULL << (8 * n)))
                continue;
            // Neither call names an order, so this holds only while both defaults are low byte
            // first.
            EXPECT_EQ(tav_costruct_int(tav_int_toarr(static_cast<int64_t>(v), n), n), v) << n;
            EXPECT_EQ(tav_costruct_int(tav_int_toarr(static_cast<int64_t>(v), n, true), n, false),
                      v)
                << n;
        }
    }
}

// The last byte of the counter is the lowest, so the carry moves towards the front. An overflow
// wraps to zeros without any sign to the caller.
TEST(MultibyteInc, CarriesAndWrapsWithinTheCounterOnly) {
    Bytes carry{0x00, 0x00, 0x00, 0xFF};
    tav_multibyte_inc(carry);
    EXPECT_EQ(carry, (Bytes{0x00, 0x00, 0x01, 0x00}));

    Bytes wrap{0xFF, 0xFF, 0xFF, 0xFF};
    tav_multibyte_inc(wrap);
    EXPECT_EQ(wrap, (Bytes{0x00, 0x00, 0x00, 0x00}));

    // A longer block: only the first n bytes form the counter.
    Bytes longer{0x00, 0xFF, 0xFF, 0xAA, 0xBB};
    tav_multibyte_inc(longer, 3);
    EXPECT_EQ(longer, (Bytes{0x01, 0x00, 0x00, 0xAA, 0xBB}));
}

// A text that fills at least one row begins with a line break, so that its rows line up below a
// caption; no_ss leaves that break out. The shift text is put at the start of each row, the short
// last one included.
struct HexCase {
    Bytes bytes;
    size_t row;
    std::string shift;
    bool no_ss;
    std::string expected;
};

class SplitHexBuffTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(SplitHexBuffTest, LaysOutRows) {
    const HexCase& c = GetParam();
    EXPECT_EQ(splitHexBuff(c.bytes, c.row, c.shift, c.no_ss), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHexBuffTest,
    ::testing::Values(HexCase{{0x01, 0xAB}, 32, "", false, " 01 AB"},
                      HexCase{{0, 1, 2, 3}, 2, "", false, "\n 00 01\n 02 03"},
                      HexCase{{0, 1, 2, 3, 4}, 2, "\t", false, "\n\t 00 01\n\t 02 03\n\t 04"},
                      HexCase{{0, 1, 2, 3}, 2, "", true, " 00 01\n 02 03"},
                      HexCase{{}, 32, "", false, ""}));

// Exactly 32 bytes already count as a full row: the break comes in front and none follows. Byte 33
// opens a second row. The calls pass no layout arguments, so the default row length is checked
// too.
TEST(SplitHexBuff, FullRowOfThirtyTwoStartsOnANewLineWithoutTrailingBreak) {
    const Bytes row(32, 0x5A);
    std::string expected = "\n";
    for (int i = 0; i < 32; ++i)
        expected += " 5A";
    EXPECT_EQ(splitHexBuff(row), expected);

    Bytes longer = row;
    longer.push_back(0x01);
    EXPECT_EQ(splitHexBuff(longer), expected + "\n 01");
}

TEST(SplitHexBuff, AbsentBufferIsNone) {
    // The cast selects the pointer overload. An absent buffer gives NONE, while an empty one gives
    // an empty text.
    EXPECT_EQ(splitHexBuff(static_cast<const ByteView*>(nullptr)), "NONE");
}

// The separator stands only between bytes, so a single byte or an empty buffer shows none.
struct HexTextCase {
    Bytes bytes;
    HexDigits digits;
    const char* separator;
    const char* expected;
};

class HexTextTest : public ::testing::TestWithParam<HexTextCase> {};

TEST_P(HexTextTest, TwoDigitsPerByteWithTheSeparatorBetween) {
    const HexTextCase& c = GetParam();
    EXPECT_EQ(hexText(c.bytes, c.digits, c.separator), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexTextTest,
    ::testing::Values(HexTextCase{{0x00, 0x0F, 0xA0, 0xFF}, HexDigits::Upper, "", "000FA0FF"},
                      HexTextCase{{0x00, 0x0F, 0xA0, 0xFF}, HexDigits::Lower, "", "000fa0ff"},
                      HexTextCase{{0xAB, 0x01}, HexDigits::Upper, " ", "AB 01"},
                      HexTextCase{{0xAB}, HexDigits::Upper, " ", "AB"},
                      HexTextCase{{}, HexDigits::Lower, " ", ""}));

}  // namespace
}  // namespace tav

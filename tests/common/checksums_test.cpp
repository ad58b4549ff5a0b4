/*
 * Pins the CRC-16 and the XOR checksum to known results. The CRC calls take a start value, a
 * buffer, an offset and a count, and the cases cover each of these at its edges.
 */
#include "aux/checksums.h"

#include <gtest/gtest.h>

#include <string>

namespace tav {
namespace {

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(CalcSigmaCRC16, MatchesTheCatalogueCheckValue) {
    // CRC-16/SPI-FUJITSU (AUG-CCITT) over "123456789".
    EXPECT_EQ(calcSigmaCRC16(0x1D0F, ascii("123456789"), 0, 9), 0xE5CC);
}

// A CRC started from CRC16_START_RX_EXT therefore equals one started from 0x1D0F over the same
// data with a 00 in front.
TEST(CalcSigmaCRC16, ReceiveStartValueIsOneZeroByteFromTheSendStart) {
    EXPECT_EQ(calcSigmaCRC16(0x1D0F, Bytes{0x00}, 0, 1), CRC16_START_RX_EXT);
}

TEST(CalcSigmaCRC16, BytesPastTheEndCountAsErasedFlash) {
    const Bytes padded = ascii("12345");
    Bytes with_ff = ascii("12345");
    with_ff.insert(with_ff.end(), 4, 0xFF);
    // Nine bytes are asked of a five-byte buffer, so four FF are counted in.
    EXPECT_EQ(calcSigmaCRC16(0x1D0F, padded, 0, 9), calcSigmaCRC16(0x1D0F, with_ff, 0, 9));
}

TEST(CalcSigmaCRC16, CountZeroKeepsTheStartValueAndOffsetSkipsBytes) {
    EXPECT_EQ(calcSigmaCRC16(0xBEEF, ascii("123"), 0, 0), 0xBEEF);
    EXPECT_EQ(calcSigmaCRC16(0x1D0F, ascii("xx123456789"), 2, 9), 0xE5CC);
}

TEST(CalcSigmaCRC16, VendorAnswerExample) {
    // Vendor status 0 with no data: the CRC the adapter puts in front is 0x84C0.
    EXPECT_EQ(calcSigmaCRC16(0x1D0F, Bytes{0x00, 0x00}, 0, 2), 0x84C0);
}

// FF ^ 03 ^ 00 ^ 08 = F4. A block followed by its own checksum comes to 0, which lets a receiver
// check it in one pass: 12 34 56 gives 8F, and 8F ^ 8F = 0.
TEST(Checksum, XorsFrom0xFF) {
    EXPECT_EQ(Checksum(Bytes{0x03, 0x00, 0x08}), 0xF4);
    EXPECT_EQ(Checksum(Bytes{}), 0xFF);
    EXPECT_EQ(Checksum(ascii("123456789")), 0xCE);
    Bytes block{0x12, 0x34, 0x56};
    block.push_back(Checksum(block));
    EXPECT_EQ(Checksum(block), 0);
}

}  // namespace
}  // namespace tav

// The board record's bytes and the lengths it is answered at.
#include <gtest/gtest.h>

#include "core/adapter_simulator.h"
#include "core/board_record.h"
#include "core/hci_wire.h"
#include "hex.h"

namespace tav::sim {
namespace {

using test::hex;

// uuid, sdk, bootloader, se, time stamp, lock | window min, max, page |
// family, chip | key CRC, flags - every field little-endian.
const char* const kFullRecord =
    "77 66 55 44 33 22 11 00 03 00 03 02 03 00 03 02 02 00 01 00 00 F1 53 65 00 00 00 00 00 "
    "00 00 04 00 00 C0 07 00 00 20 "
    "01 04 "
    "71 9C 3A 5D 01";

TEST(BoardRecord, DefaultIsAHealthyCurrentAdapter) {
    EXPECT_EQ(encodeBoardRecord(BoardRecord{}), hex(kFullRecord));
}

TEST(BoardRecord, EveryFieldLandsAtItsOffset) {
    BoardRecord record;
    record.chipUuid = 0x0102030405060708;
    record.sdkVersion = 0x11121314;
    record.bootloaderVersion = 0x21222324;
    record.seVersion = 0x31323334;
    record.timeStamp = 0x4142434445464748;
    record.lockStatus = 3;
    record.imageBaseMin = 0x51525354;
    record.imageBaseMax = 0x61626364;
    record.pageSize = 0x7172;
    record.familyCode = 0x81;
    record.chipCode = 0x82;
    record.crc32KeyUpdate = 0x91929394;
    record.flags = 0xFC;
    EXPECT_EQ(encodeBoardRecord(record),
              hex("08 07 06 05 04 03 02 01 14 13 12 11 24 23 22 21 34 33 32 31 "
                  "48 47 46 45 44 43 42 41 03 54 53 52 51 64 63 62 61 72 71 81 82 "
                  "94 93 92 91 FC"));
}

class RecordLengths : public ::testing::TestWithParam<size_t> {};

TEST_P(RecordLengths, CutOrPaddedWithZeros) {
    const size_t length = GetParam();
    BoardRecord record;
    record.answerLength = length;
    const Bytes full = hex(kFullRecord);
    const Bytes encoded = encodeBoardRecord(record);
    const size_t carried = std::min(length, kMaxVendorAnswerData);
    ASSERT_EQ(encoded.size(), carried);
    for (size_t i = 0; i < carried; ++i) {
        EXPECT_EQ(encoded[i], i < full.size() ? full[i] : 0x00) << "offset " << i;
    }
    // In the answer event: the length byte counts 8 bytes ahead of the record.
    SimConfig config;
    config.board = record;
    AdapterSimulator adapter(config);
    const Bytes answer = adapter.receive(hex("01 01 FF 02 0F 1D"), 0.0);
    ASSERT_EQ(answer.size(), 11 + carried);
    EXPECT_EQ(answer[2], 8 + carried);
    EXPECT_EQ(Bytes(answer.begin() + 11, answer.end()), encoded);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordLengths,
                         ::testing::Values(0, 28, 29, 38, 39, 40, 41, 45, 46, 60, 247, 300));

}  // namespace
}  // namespace tav::sim

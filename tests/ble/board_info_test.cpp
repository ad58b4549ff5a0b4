/*
 * Checks how a board info record is decoded, first from byte arrays and then through
 * getBoardInfo() on a scripted line. The cases start from one full record and shorten it or
 * overwrite single bytes at fixed offsets, so the order of fields in fullRecord() is what they all
 * rest on. The first 29 bytes are required, and the later groups are optional and depend on the
 * length.
 */
#include "board_info.h"

#include <gtest/gtest.h>

#include "hci_fixture.h"

namespace tav {
namespace {

// A 46-byte record: uuid 0x0011223344556677, sdk 2.3.0.3, bootloader 2.3.0.2,
// se 1.2.3.4, time 1700000000, lock 3, window 0x40000..0x7C000, page 0x2000,
// family 3 chip 11 (MGM21 / MGM211LA02JNF), key CRC 0xDEADBEEF, flags 0x03.
Bytes fullRecord() {
    // Offsets that other tests use: uuid 0, versions 8, 12 and 16, time 20, lock 28, window 29,
    // page size 37, family 39, chip 40, key CRC 41, flags 45. Inserting a field shifts those after
    // it.
    Bytes r{0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    for (uint32_t v : {0x02030003u, 0x02030002u, 0x01020304u}) {
        const Bytes b = tav_int_toarr(v, 4);
        r.insert(r.end(), b.begin(), b.end());
    }
    const Bytes time = tav_int_toarr(1700000000, 8);
    r.insert(r.end(), time.begin(), time.end());
    r.push_back(3);
    for (uint32_t v : {0x40000u, 0x7C000u}) {
        const Bytes b = tav_int_toarr(v, 4);
        r.insert(r.end(), b.begin(), b.end());
    }
    // The page size 0x2000 as two bytes, low byte first.
    r.push_back(0x00);
    r.push_back(0x20);
    r.push_back(3);
    r.push_back(11);
    const Bytes crc = tav_int_toarr(0xDEADBEEF, 4);
    r.insert(r.end(), crc.begin(), crc.end());
    r.push_back(0x03);
    return r;
}

// The first n bytes of the full record. Above 46, resize would append zeros instead of cutting.
Bytes cut(size_t n) {
    Bytes r = fullRecord();
    r.resize(n);
    return r;
}

TEST(BoardInfo, BaseFieldsDecodeLittleEndian) {
    const auto info = decodeBoardInfo(cut(29));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->chip_uuid, 0x0011223344556677ULL);
    EXPECT_EQ(info->sdk_version, 0x02030003U);
    EXPECT_EQ(info->bootloader_version, 0x02030002U);
    EXPECT_EQ(info->se_version, 0x01020304U);
    EXPECT_EQ(info->time_stamp, 1700000000U);
    EXPECT_EQ(info->lock_status, 3);
    EXPECT_FALSE(info->image_base_min || info->image_base_max || info->page_size ||
                 info->family_name || info->chip_name || info->crc32_key_update ||
                 info->b_user_data_valid || info->b_user_data_pin_valid);
}

TEST(BoardInfo, TailsAppearOnlyWhenTheAnswerHoldsThem) {
    struct Case {
        size_t length;
        bool window, names, key;
    };
    // The lengths sit on both sides of each limit: 28/29, 38/39, 40/41 and 45/46. At 45 the key
    // CRC is complete but the flags byte is not there, and the CRC is still left out: the two
    // count as one group.
    const Case cases[] = {
        {28, false, false, false}, {29, false, false, false}, {38, false, false, false},
        {39, true, false, false},  {40, true, false, false},  {41, true, true, false},
        {45, true, true, false},   {46, true, true, true},    {60, true, true, true}};
    for (const Case& c : cases) {
        // Capped at 46 so that the extra bytes come from the next line as 0xEE, not as zeros from
        // cut().
        Bytes data = cut(std::min<size_t>(c.length, 46));
        data.resize(c.length, 0xEE);  // bytes past the known fields are ignored
        const auto info = decodeBoardInfo(data);
        if (c.length < 29) {
            EXPECT_FALSE(info) << c.length;
            continue;
        }
        ASSERT_TRUE(info) << c.length;
        EXPECT_EQ(info->page_size.has_value(), c.window) << c.length;
        EXPECT_EQ(info->image_base_max.has_value(), c.window) << c.length;
        EXPECT_EQ(info->chip_name.has_value(), c.names) << c.length;
        EXPECT_EQ(info->crc32_key_update.has_value(), c.key) << c.length;
    }
    const auto full = decodeBoardInfo(fullRecord());
    EXPECT_EQ(full->image_base_min, 0x40000U);
    EXPECT_EQ(full->image_base_max, 0x7C000U);
    EXPECT_EQ(full->page_size, 0x2000);
    EXPECT_EQ(full->family_name, "MGM21");
    EXPECT_EQ(full->chip_name, "MGM211LA02JNF");
    EXPECT_EQ(full->crc32_key_update, 0xDEADBEEFU);
}

TEST(BoardInfo, UnknownCodesLeaveNamesOut) {
    Bytes unknown_family = cut(41);
    // Byte 39 is the family code. The chip code 11 is still valid, yet without a known family the
    // chip name is left out too.
    unknown_family[39] = 0xFF;
    const auto a = decodeBoardInfo(unknown_family);
    EXPECT_FALSE(a->family_name || a->chip_name);

    Bytes unknown_chip = cut(41);
    // Byte 40 is the chip code; an unknown one costs only the chip name.
    unknown_chip[40] = 200;
    const auto b = decodeBoardInfo(unknown_chip);
    EXPECT_EQ(b->family_name, "MGM21");
    EXPECT_FALSE(b->chip_name);
}

TEST(BoardInfo, FlagFieldsArePresentOnlyWhenSet) {
    struct Case {
        uint8_t flags;
        bool valid, pin;
    };
    // Bit 0 sets the first field and bit 1 the second. 0xFC has just the other six bits set and
    // must yield neither.
    for (const Case& c :
         {Case{0x00, false, false}, Case{0x01, true, false}, Case{0x02, false, true},
          Case{0x03, true, true}, Case{0xFC, false, false}}) {
        Bytes data = fullRecord();
        data[45] = c.flags;
        const auto info = decodeBoardInfo(data);
        // A clear bit gives an absent value, not a present false.
        EXPECT_EQ(info->b_user_data_valid.has_value(), c.valid) << int(c.flags);
        EXPECT_EQ(info->b_user_data_pin_valid.has_value(), c.pin) << int(c.flags);
        if (info->b_user_data_valid) {
            EXPECT_TRUE(*info->b_user_data_valid);
        }
    }
}

using GetBoardInfoTest = test::BleFixture;

TEST_F(GetBoardInfoTest, ReadsTheRecordOrNothing) {
    line->queue(test::vendorAnswer(BleClass::OPCODE_VENDOR_BOARD_INFO, fullRecord()));
    const auto info = ble.getBoardInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->chip_uuid, 0x0011223344556677ULL);

    // One byte short of the required 29, so a well-formed answer still gives no record.
    line->queue(test::vendorAnswer(BleClass::OPCODE_VENDOR_BOARD_INFO, cut(28)));
    EXPECT_FALSE(ble.getBoardInfo());
    // The record is complete this time; the third argument, 2, is what makes the call return
    // nothing.
    line->queue(test::vendorAnswer(BleClass::OPCODE_VENDOR_BOARD_INFO, fullRecord(), 2));
    EXPECT_FALSE(ble.getBoardInfo());
    EXPECT_FALSE(ble.getBoardInfo());  // silence
}

}  // namespace
}  // namespace tav

/*
 * Turns the answer bytes of the board information command into a BoardInfo by reading every field
 * at a fixed offset. The length tests run from the shortest record to the longest, so a short
 * answer simply leaves the later fields empty. No state is kept between calls.
 */
#include "board_info.h"

#include "sign.h"

namespace tav {
namespace {

constexpr uint8_t kFlagUserDataValid = 0x01;
constexpr uint8_t kFlagUserDataPinValid = 0x02;

// Does no range check of its own, so each call must sit behind a test of data.size().
uint64_t field(ByteView data, size_t offset, size_t size) {
    return tav_costruct_int(data.subspan(offset, size), size);
}

}  // namespace

std::optional<BoardInfo> decodeBoardInfo(ByteView data) {
    if (data.size() < BOARD_INFO_BASE_LEN) {
        return std::nullopt;
    }
    BoardInfo info;
    info.chip_uuid = field(data, 0, 8);
    info.sdk_version = static_cast<uint32_t>(field(data, 8, 4));
    info.bootloader_version = static_cast<uint32_t>(field(data, 12, 4));
    info.se_version = static_cast<uint32_t>(field(data, 16, 4));
    info.time_stamp = field(data, 20, 8);
    info.lock_status = data[28];

    // The last field here starts at 37 and takes 2 bytes, hence the limit of 39.
    if (data.size() >= BOARD_INFO_WINDOW_LEN) {
        info.image_base_min = static_cast<uint32_t>(field(data, 29, 4));
        info.image_base_max = static_cast<uint32_t>(field(data, 33, 4));
        info.page_size = static_cast<uint16_t>(field(data, 37, 2));
    }
    if (data.size() >= BOARD_INFO_CHIP_LEN) {
        const int family = data[39];
        const int chip = data[40];
        info.family_name = TAVProgSign::familyNameOf(family);
        // The chip number is looked up within its family, so an unknown family leaves both names
        // empty.
        if (info.family_name) {
            info.chip_name = TAVProgSign::chipNameOf(family, chip);
        }
    }
    if (data.size() >= BOARD_INFO_KEY_LEN) {
        info.crc32_key_update = static_cast<uint32_t>(field(data, 41, 4));
        const uint8_t flags = data[45];
        if (flags & kFlagUserDataValid)
            info.b_user_data_valid = true;
        if (flags & kFlagUserDataPinValid)
            info.b_user_data_pin_valid = true;
    }
    return info;
}

}  // namespace tav

// The adapter's board information record: versions, build time, chip
// identity, lock state and, from newer firmware, the flash window, chip names,
// update-key CRC and user-data flags. Each tail is present only when the
// answer is long enough to hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "aux/bytes.h"

namespace tav {

struct BoardInfo {
    std::optional<uint64_t> chip_uuid;
    std::optional<uint32_t> sdk_version;
    std::optional<uint32_t> bootloader_version;
    std::optional<uint32_t> se_version;
    std::optional<uint64_t> time_stamp;  // seconds since 1970, UTC
    std::optional<uint8_t> lock_status;
    std::optional<uint32_t> image_base_min;
    std::optional<uint32_t> image_base_max;
    std::optional<uint16_t> page_size;
    std::optional<std::string> family_name;
    std::optional<std::string> chip_name;
    std::optional<uint32_t> crc32_key_update;
    std::optional<bool> b_user_data_valid;      // present only when true
    std::optional<bool> b_user_data_pin_valid;  // present only when true
};

// Answer lengths at which each tail of the record starts to count.
inline constexpr size_t BOARD_INFO_BASE_LEN = 29;
inline constexpr size_t BOARD_INFO_WINDOW_LEN = 39;
inline constexpr size_t BOARD_INFO_CHIP_LEN = 41;
inline constexpr size_t BOARD_INFO_KEY_LEN = 46;

// Decodes the answer data of the board information command; nothing when it
// is shorter than the base record. Bytes past the last known field are ignored.
std::optional<BoardInfo> decodeBoardInfo(ByteView data);

}  // namespace tav

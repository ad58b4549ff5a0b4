// Layout of the packed firmware container (.pktav): its constants, the code
// tables of image types and object formats, and the field offsets that the
// decoder and writers share. Every multi-byte field is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Field offsets inside the container's records, by record.
namespace pktav_layout {

// Signature record, fixed part.
inline constexpr size_t SIG_START_OFFSET = 0;
inline constexpr size_t SIG_MD5_OFFSET = 14;
inline constexpr size_t SIG_MD5_SIZE = 16;
inline constexpr size_t SIG_MD5_COVERED_FROM = 30;  // start bytes and digest are not covered
inline constexpr size_t SIG_RECORD_LEN_OFFSET = 30;
inline constexpr size_t SIG_SECTION_COUNT_OFFSET = 32;
inline constexpr size_t SIG_INNER_OFFSET_OFFSET = 34;
inline constexpr size_t SIG_FILE_LEN_OFFSET = 38;

// One section: type, data length, data.
inline constexpr size_t SECTION_TYPE_SIZE = 2;
inline constexpr size_t SECTION_LEN_SIZE = 4;
inline constexpr size_t SECTION_HEAD_SIZE = SECTION_TYPE_SIZE + SECTION_LEN_SIZE;
inline constexpr size_t LZ4_SECTION_FIELD_SIZE = 4;  // four 32-bit numbers

// Image header.
inline constexpr size_t HDR_CRC_OFFSET = 0;
inline constexpr size_t HDR_CRC_COVERED_FROM = 4;
inline constexpr size_t HDR_BASE_ADDR_OFFSET = 4;
inline constexpr size_t HDR_SIZE_OFFSET = 8;
inline constexpr size_t HDR_TIMESTAMP_OFFSET = 12;
inline constexpr size_t HDR_TIMESTAMP_SIZE = 8;
inline constexpr size_t HDR_FILENAME_OFFSET = 20;
inline constexpr size_t HDR_FILENAME_SIZE = 32;
inline constexpr size_t HDR_FORMAT_VERSION_OFFSET = 52;
inline constexpr size_t HDR_TYPE_OFFSET = 53;
inline constexpr size_t HDR_OBJ_OFFSET = 54;
inline constexpr size_t HDR_VERSION_APP_OFFSET = 55;
inline constexpr size_t HDR_CHIP_OFFSET = 59;
inline constexpr size_t HDR_FAMILY_OFFSET = 60;
inline constexpr size_t HDR_SE_VERSION_OFFSET = 61;

// AES-CTR segment, relative to its own start (header size into the record).
inline constexpr size_t SEG_CRC_OFFSET = 0;
inline constexpr size_t SEG_CRC_COVERED_FROM = 4;  // then the whole payload
inline constexpr size_t SEG_HEADER_CRC_OFFSET = 4;
inline constexpr size_t SEG_PRODUCT_ID_OFFSET = 8;
inline constexpr size_t SEG_PRODUCT_ID_SIZE = 16;

// LZ4 prefix at the start of a compressed payload.
inline constexpr size_t LZ4P_COMPRESSED_LEN_OFFSET = 0;
inline constexpr size_t LZ4P_UNCOMPRESSED_LEN_OFFSET = 4;
inline constexpr size_t LZ4P_IMAGE_CRC_OFFSET = 8;
inline constexpr size_t LZ4P_NEXT_OFFSET = 12;
inline constexpr size_t LZ4P_SIZE = 13;
// A prefix is readable once its lengths and part of its CRC are there;
// missing high bytes read as zero.
inline constexpr size_t LZ4P_MIN_SIZE = 9;

inline constexpr size_t U16_SIZE = 2;
inline constexpr size_t U32_SIZE = 4;

}  // namespace pktav_layout

// One entry of a code-to-name table.
struct PktavCodeName {
    int code;
    std::string_view name;
};

struct TAVProgSignFormat {
    static constexpr size_t PKTAV_SIGNATURE_LEGHT = 64;
    // ".pktav" and eight fixed bytes.
    static constexpr std::array<uint8_t, 14> PKTAV_SIGNATURE_START = {
        '.', 'p', 'k', 't', 'a', 'v', 0x86, 0xCA, 0xD5, 0x22, 0xC5, 0x0C, 0x44, 0x94};
    static constexpr size_t BLOCK_SIZE = 16;  // AES block; payloads are padded to it
    static constexpr size_t CNTR_SIZE = 4;    // big-endian counter at the end of the CTR block
    static constexpr size_t PKTAV_HEADER_SIZE = 5 * BLOCK_SIZE;
    static constexpr size_t PKTAV_HEADER_AES_CTR_SIZE = 2 * BLOCK_SIZE;
    // The header, the segment and at least one payload block.
    static constexpr size_t PKTAV_INNER_MIN_SIZE =
        PKTAV_HEADER_SIZE + PKTAV_HEADER_AES_CTR_SIZE + BLOCK_SIZE;
    static constexpr size_t PROGRAMMER_MAX_FNAME = 31;  // the header's name field keeps a NUL
    static constexpr int PKTAV_FORMAT_VERSION = 1;
    static constexpr std::string_view PKTAV_UNKNOWN_NAME = "UNKNOWN";

    static constexpr int PKTAV_SIGNATURE_SECTION_TYPE_FILENAME = 0;
    static constexpr int PKTAV_SIGNATURE_SECTION_TYPE_FILEMD5 = 1;
    static constexpr int PKTAV_SIGNATURE_SECTION_TYPE_AES_CRC = 2;
    static constexpr int PKTAV_SIGNATURE_SECTION_TYPE_FW_CRC32 = 3;
    static constexpr int PKTAV_SIGNATURE_SECTION_TYPE_LZ4 = 4;

    static constexpr int PKTAV_TYPE_BOOTLOADER = 0;
    static constexpr int PKTAV_TYPE_PROGBOARD = 1;
    static constexpr int PKTAV_TYPE_RAMBOOT = 2;
    static constexpr int PKTAV_TYPE_APP = 3;
    static constexpr int PKTAV_TYPE_KEY = 4;
    static constexpr int PKTAV_TYPE_EXTENSION = 5;
    static constexpr int PKTAV_TYPE_SE = 6;
    static constexpr int PKTAV_TYPE_BOOT_PROGBOARD = 7;

    static constexpr std::array<PktavCodeName, 8> PKTAV_TYPE_NAMES = {{
        {PKTAV_TYPE_BOOTLOADER, "BOOT"},
        {PKTAV_TYPE_PROGBOARD, "PROGBOARD"},
        {PKTAV_TYPE_RAMBOOT, "BOOT RAM"},
        {PKTAV_TYPE_APP, "APP"},
        {PKTAV_TYPE_KEY, "KEY"},
        {PKTAV_TYPE_EXTENSION, "EXTENSION"},
        {PKTAV_TYPE_SE, "SE"},
        {PKTAV_TYPE_BOOT_PROGBOARD, "BOOT PROG"},
    }};

    static constexpr int PKTAV_OBJ_FORMAT_BIN = 1;
    static constexpr int PKTAV_OBJ_FORMAT_AES_CTR = 2;
    static constexpr int PKTAV_OBJ_FORMAT_LZ4 = 4;

    // Lowest bit first: the order of the text form.
    static constexpr std::array<PktavCodeName, 3> PKTAV_OBJ_FORMAT_NAMES = {{
        {PKTAV_OBJ_FORMAT_BIN, "BIN"},
        {PKTAV_OBJ_FORMAT_AES_CTR, "AES"},
        {PKTAV_OBJ_FORMAT_LZ4, "LZ4"},
    }};
    static constexpr std::string_view PKTAV_OBJ_FORMAT_NONE_NAME = "N/A";

    // The image type's name, PKTAV_UNKNOWN_NAME for a code not in the table.
    static std::string pktavTypeName(int type);
    // Names of the known bits joined by "|", lowest first; "N/A" without any.
    static std::string pktavObjFormatName(int obj);
};

}  // namespace tav

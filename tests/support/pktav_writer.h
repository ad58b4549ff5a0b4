// Builds .pktav containers for tests, step by step in the order the format
// fixes (payload, header, segment, encryption, signature record), so that
// tests make their fixtures instead of storing opaque binaries. Each step is
// exposed so a test can build a container that is consistent everywhere
// except in the one field it examines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aux/bytes.h"

namespace tav::test {

struct PktavKey {
    Bytes key;  // 32 bytes
    Bytes iv;   // 16 bytes
};

struct PktavImageRecipe {
    Bytes image;
    uint8_t type = 0;  // bootloader
    uint32_t base_addr = 0;
    uint32_t version_app = 0;
    uint32_t se_version = 0;
    uint64_t timestamp = 0;
    std::string filename = "image.bin";
    uint8_t chip = 4;  // EFR32MG21A020F1024IM32
    uint8_t family = 1;
    Bytes product_id;  // up to 16 bytes; zeros when empty
    uint8_t format_version = 1;
    bool compress = false;
    std::optional<PktavKey> encrypt;
};

struct PktavSection {
    uint16_t type;
    Bytes data;
};

// Section type codes as stored.
inline constexpr uint16_t SECTION_FILENAME = 0;
inline constexpr uint16_t SECTION_FILEMD5 = 1;
inline constexpr uint16_t SECTION_AES_CRC = 2;
inline constexpr uint16_t SECTION_FW_CRC32 = 3;
inline constexpr uint16_t SECTION_LZ4 = 4;

// Offsets a test may want to damage or rewrite.
inline constexpr size_t SIG_FIXED_SIZE = 64;
inline constexpr size_t SIG_RECORD_LEN_AT = 30;
inline constexpr size_t SIG_SECTION_COUNT_AT = 32;
inline constexpr size_t SIG_INNER_OFFSET_AT = 34;
inline constexpr size_t SIG_FILE_LEN_AT = 38;
inline constexpr size_t HEADER_SIZE = 80;
inline constexpr size_t SEGMENT_SIZE = 32;
inline constexpr size_t HEADER_CHIP_AT = 59;
inline constexpr size_t HEADER_FAMILY_AT = 60;

uint32_t crc32Of(ByteView data);
void putLe(Bytes& buffer, size_t offset, uint64_t value, size_t size);
Bytes padTo16(Bytes data);

// A raw LZ4 block of the image at the highest compression level.
Bytes lz4Block(ByteView image);
// LZ4 prefix and block, padded.
Bytes lz4Payload(ByteView block, uint32_t image_len, uint32_t image_crc, uint8_t next = 0);
// The payload the flags ask for: plain or compressed, padded.
Bytes payloadOf(const PktavImageRecipe& recipe);
uint8_t objFormatOf(const PktavImageRecipe& recipe);

// The 80-byte image header with its CRC for a payload of payload_size bytes.
Bytes imageHeader(const PktavImageRecipe& recipe, uint32_t payload_size);
// Header, segment and payload; segment and payload encrypted when asked.
Bytes innerRecord(const PktavImageRecipe& recipe, ByteView payload);
// Recomputes the header CRC and the segment's copy of it and its own CRC
// (for a plain inner record) after a test rewrote header fields.
void resealInnerRecord(Bytes& inner);

// The sections a packer writes, in its order: LZ4, AES_CRC, FW_CRC32,
// FILENAME, FILEMD5.
std::vector<PktavSection> standardSections(const PktavImageRecipe& recipe, ByteView payload);
// Signature record, sections and inner record, with the MD5 sealed.
Bytes signatureWrapped(ByteView inner, const std::vector<PktavSection>& sections);
// Recomputes the MD5 after a test rewrote bytes from offset 30 on.
void sealMd5(Bytes& file);

// The whole container, with or without its signature record.
Bytes writePktav(const PktavImageRecipe& recipe, bool with_signature = true);

// JSON text of a key profile.
std::string keyProfileJson(const PktavKey& key);

}  // namespace tav::test

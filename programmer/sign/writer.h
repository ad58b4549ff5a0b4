// Writing .pktav containers, step by step in the order the format fixes:
// payload, image header, AES-CTR segment, encryption, signature record and
// its MD5. Each step is its own operation so that a caller (the packer, or a
// test that needs a container consistent everywhere but in one field) can
// stop after any of them. These steps apply no policy: which images may be
// compressed, size limits and the payload's contents per image type are the
// packer's (sign/packer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "sign/catalogue.h"
#include "sign/digest.h"
#include "sign/format.h"
#include "sign/key_profile.h"

namespace tav {

// Everything one container holds, as the writer takes it.
struct PktavImageRecipe {
    Bytes image;  // the payload's content before compression and padding
    uint8_t type = TAVProgSignFormat::PKTAV_TYPE_BOOTLOADER;
    uint32_t base_addr = 0;
    uint32_t version_app = 0;
    uint32_t se_version = 0;
    uint64_t timestamp = 0;  // seconds since 1970-01-01 00:00 UTC
    std::string filename = "image.bin";
    // The adapter's chip; callers that pack for another one say so.
    uint8_t chip = TAVProgSignCatalogue::CHIP_EFR32MG21A020F1024IM32;
    uint8_t family = TAVProgSignCatalogue::FAMILY_EFR32MG21;
    Bytes product_id;  // up to 16 bytes, zero-filled; applications only
    uint8_t format_version = TAVProgSignFormat::PKTAV_FORMAT_VERSION;
    bool compress = false;
    std::optional<KeyProfile> encrypt;
    // MD5 of the input file as read from disk (FILEMD5 section); the MD5 of
    // image when absent, which is the same thing for a raw binary.
    std::optional<Md5Digest> file_md5;
};

struct PktavSection {
    uint16_t type;
    Bytes data;
};

// Writes value little-endian into buffer[offset, offset + size).
void putLe(Bytes& buffer, size_t offset, uint64_t value, size_t size);
// Data padded with zero bytes to a whole number of 16-byte blocks.
Bytes padToBlock(Bytes data);

struct TAVProgSignWriter {
    // The raw LZ4 block of the image: one run of the LZ4 frame compressor
    // (highest level, 4 MB blocks, content size stored) with the block taken
    // out by _lz4_extract_pack_date. Nothing when the compressor stored the
    // block uncompressed (the image does not compress), for an empty image,
    // or when the image does not fit one 4 MB block.
    static std::optional<Bytes> lz4Block(ByteView image);
    // LZ4 prefix (lengths, image CRC-32, next) and block, padded.
    static Bytes lz4Payload(ByteView block, uint32_t image_len, uint32_t image_crc,
                            uint8_t next = 0);
    // The payload the recipe asks for, plain or compressed, padded; nothing
    // when compression was asked for and lz4Block gives nothing.
    static std::optional<Bytes> payloadOf(const PktavImageRecipe& recipe);
    // BIN, and AES and LZ4 as the recipe asks.
    static uint8_t objFormatOf(const PktavImageRecipe& recipe);

    // The 80-byte image header with its CRC, for a payload of payload_size.
    static Bytes imageHeader(const PktavImageRecipe& recipe, uint32_t payload_size);
    // Header, AES-CTR segment and payload, segment and payload encrypted
    // when the recipe has a key; nothing when its key or IV has the wrong
    // length.
    static std::optional<Bytes> innerRecord(const PktavImageRecipe& recipe, ByteView payload);
    // Recomputes the header CRC, the segment's copy of it and the segment
    // CRC of a plain inner record after header fields were rewritten.
    static void resealInnerRecord(Bytes& inner);

    // The sections in the order writers emit them: LZ4 (from the payload's
    // prefix), AES_CRC, FW_CRC32, FILENAME, FILEMD5; the first two only
    // where they apply.
    static std::vector<PktavSection> standardSections(const PktavImageRecipe& recipe,
                                                      ByteView payload);
    // Signature record, sections and inner record, with the MD5 sealed.
    static Bytes signatureWrapped(ByteView inner, const std::vector<PktavSection>& sections);
    // Recomputes the MD5 after bytes from offset 30 on were rewritten.
    static void sealMd5(Bytes& file);

    // The whole container, with or without its signature record; nothing
    // where payloadOf or innerRecord gives nothing.
    static std::optional<Bytes> writePktav(const PktavImageRecipe& recipe,
                                           bool with_signature = true);
};

}  // namespace tav

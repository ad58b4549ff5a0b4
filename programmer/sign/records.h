// The records that the container decoder returns. Every member is optional
// because the decoder fills each one only as far as its checks got: callers
// test presence, never a default value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "aux/bytes.h"

namespace tav {

// The decoded image header, in the order the decoder fills it.
struct PktavDict {
    std::optional<uint32_t> version_app;
    std::optional<uint32_t> se_version;
    std::optional<uint32_t> base_addr;
    std::optional<uint32_t> size;  // as stored, not compared with anything
    std::optional<uint64_t> timestamp;
    std::optional<std::string> filename;
    std::optional<int> type;
    std::optional<std::string> type_name;
    std::optional<int> obj;
    std::optional<std::string> obj_name;
    std::optional<int> chip;  // after the older chip encoding is mapped
    std::optional<int> family;
    std::optional<std::string> chip_name;
    std::optional<std::string> family_name;
    // The payload: decrypted and decompressed where the decoder did so.
    std::optional<Bytes> bin_data;
};

// The LZ4 section: four little-endian 32-bit numbers.
struct PktavLz4Struct {
    uint32_t compressed_len = 0;
    uint32_t uncompressed_len = 0;
    uint32_t compressed_crc32 = 0;
    uint32_t uncompressed_crc32 = 0;
};

// What the section table said; a later section of a type replaces an earlier.
struct PktavExt {
    std::optional<std::string> filename_full_original;
    std::optional<Bytes> filemd5_full_original;
    std::optional<uint32_t> aes_key_crcr32;
    std::optional<uint32_t> fw_crc32;
    std::optional<PktavLz4Struct> lz4_struct;
};

struct PktavDecodeResult {
    std::optional<int> error;              // always set: ERROR_OK or ERROR_INVALID
    std::optional<std::string> error_str;  // always set: empty on success
    // On success, and on a failure inside the inner record.
    std::optional<PktavDict> pktav_dict;
    // On success, and on a failure inside the signature record.
    std::optional<PktavExt> pktav_ext;
    // The inner record on success; the whole input on a failure inside the
    // signature record.
    std::optional<Bytes> pktav_data;
};

// How _decoder runs: extract mode also decrypts (with the key profile at
// profile) and decompresses the payload.
struct PktavDecoderMode {
    bool extract = false;
    std::optional<std::string> profile;
};

}  // namespace tav

// Conversion between the raw LZ4 block that a compressed container stores and
// a standard LZ4 frame (frame descriptor version 01), and decoding of such a
// frame. The container keeps the block alone because its own prefix and
// section table already carry the lengths and checksums a frame would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "aux/bytes.h"

namespace tav {

// The result of decoding a frame: the content, or the decoder's reason.
struct Lz4FrameContent {
    std::optional<Bytes> data;
    std::string error;  // set when data is absent
};

struct TAVProgSignLz4 {
    static constexpr uint32_t LZ4_MAGIC_NUMBER = 0x184D2204;
    static constexpr size_t LZ4_MAGIC_NUMBER_OFFSET = 0;
    static constexpr size_t LZ4_MAGIC_NUMBER_SIZE = 4;
    static constexpr size_t LZ4_FLG_OFFSET = 4;
    static constexpr size_t LZ4_FLG_SIZE = 1;
    static constexpr int LZ4_FLG_FIELD_VERSION_SHIFT = 6;
    static constexpr int LZ4_FLG_FIELD_VERSION_VALUE = 1;
    static constexpr int LZ4_FLG_FIELD_BLOCK_INDEPT_SHIFT = 5;
    static constexpr int LZ4_FLG_FIELD_CODE_SIZE_SHIFT = 3;
    static constexpr size_t LZ4_BD_OFFSET = 5;
    static constexpr size_t LZ4_BD_SIZE = 1;
    // Magic, FLG, BD and the header checksum, without a content size.
    static constexpr size_t LZ4_MIN_SIZE_PACK = 7;
    static constexpr int LZ4K_MIN_COMPRESS = 4;  // shortest match of the block format

    // Our own names for the remaining frame fields.
    static constexpr size_t LZ4_CONTENT_SIZE_SIZE = 8;
    static constexpr size_t LZ4_BLOCK_SIZE_FIELD_SIZE = 4;
    static constexpr size_t LZ4_END_MARK_SIZE = 4;
    static constexpr uint32_t LZ4_BLOCK_UNCOMPRESSED_BIT = 0x80000000u;
    // Version 01, independent blocks, content size present, nothing else.
    static constexpr uint8_t LZ4_FLG_PACKED =
        (LZ4_FLG_FIELD_VERSION_VALUE << LZ4_FLG_FIELD_VERSION_SHIFT) |
        (1 << LZ4_FLG_FIELD_BLOCK_INDEPT_SHIFT) | (1 << LZ4_FLG_FIELD_CODE_SIZE_SHIFT);
    // Version 01 alone: linked blocks, no checksums, no content size.
    static constexpr uint8_t LZ4_FLG_REBUILT = LZ4_FLG_FIELD_VERSION_VALUE
                                               << LZ4_FLG_FIELD_VERSION_SHIFT;
    static constexpr uint8_t LZ4_BD_4MB = 0x70;  // block maximum size code 7

    // The single compressed block of a frame with FLG 0x68, a correct header
    // checksum, one block and an end mark; nothing for any other shape.
    static std::optional<Bytes> _lz4_extract_pack_date(ByteView frame);
    // The most bytes one sequence occupies in the block (token, length bytes,
    // literals, offset); nothing when the block's sequences do not fit it.
    static std::optional<size_t> _lz4_max_chank(ByteView block);
    // A complete frame around the block: 04 22 4D 18 40 70 DF, size, block, end.
    static Bytes _lz4_create_file(ByteView block);

    // The second-lowest byte of XXH32 (seed 0) over a frame descriptor.
    static uint8_t lz4HeaderChecksum(ByteView descriptor);
    // Decodes a whole frame with liblz4, giving up once the content would
    // exceed max_content bytes so that a hostile frame cannot allocate
    // without end.
    static Lz4FrameContent lz4DecodeFrame(ByteView frame, size_t max_content);
};

}  // namespace tav

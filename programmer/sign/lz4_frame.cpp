#include "sign/lz4_frame.h"

#include <lz4frame.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace tav {

namespace {

constexpr uint8_t HEADER_CHECKSUM_SHIFT = 8;
constexpr uint8_t LITERAL_NIBBLE_SHIFT = 4;
constexpr uint8_t NIBBLE_MASK = 0x0F;
constexpr size_t NIBBLE_EXTENDED = 15;  // the length goes on in extension bytes
constexpr uint8_t EXTENSION_CONTINUES = 255;
constexpr size_t MATCH_OFFSET_SIZE = 2;
// The block format keeps its last five bytes as literals, so a sequence that
// ends that close to the end of the block can only be the last one.
constexpr size_t LAST_LITERALS = 5;

// Adds length-extension bytes from pos on to length, up to and including the
// first byte that is not 255. False when that byte lies outside the block.
bool readLengthExtension(ByteView block, size_t& pos, size_t& length) {
    while (pos < block.size()) {
        const uint8_t byte = block[pos++];
        length += byte;
        if (byte != EXTENSION_CONTINUES) {
            return true;
        }
    }
    return false;
}

// No byte of a block yields more than 255 bytes of content: a length
// extension byte adds at most 255, a token with its offset less than that.
constexpr size_t LZ4_MAX_EXPANSION = 255;

struct DecompressionContextDeleter {
    void operator()(LZ4F_dctx* ctx) const { LZ4F_freeDecompressionContext(ctx); }
};

}  // namespace

uint8_t TAVProgSignLz4::lz4HeaderChecksum(ByteView descriptor) {
    const XXH32_hash_t hash = XXH32(descriptor.data(), descriptor.size(), 0);
    return static_cast<uint8_t>((hash >> HEADER_CHECKSUM_SHIFT) & 0xFF);
}

std::optional<Bytes> TAVProgSignLz4::_lz4_extract_pack_date(ByteView frame) {
    if (frame.size() < LZ4_MIN_SIZE_PACK ||
        tav_costruct_int(frame.subspan(LZ4_MAGIC_NUMBER_OFFSET), LZ4_MAGIC_NUMBER_SIZE) !=
            LZ4_MAGIC_NUMBER ||
        frame[LZ4_FLG_OFFSET] != LZ4_FLG_PACKED) {
        return std::nullopt;
    }
    const size_t checksum_offset = LZ4_BD_OFFSET + LZ4_BD_SIZE + LZ4_CONTENT_SIZE_SIZE;
    const size_t blocks_offset = checksum_offset + 1;
    if (frame.size() < blocks_offset) {
        return std::nullopt;
    }
    const ByteView descriptor = frame.subspan(LZ4_FLG_OFFSET, checksum_offset - LZ4_FLG_OFFSET);
    if (frame[checksum_offset] != lz4HeaderChecksum(descriptor)) {
        return std::nullopt;
    }
    if (frame.size() < blocks_offset + LZ4_END_MARK_SIZE ||
        tav_costruct_int(frame.last(LZ4_END_MARK_SIZE), LZ4_END_MARK_SIZE) != 0) {
        return std::nullopt;
    }
    const ByteView blocks =
        frame.subspan(blocks_offset, frame.size() - blocks_offset - LZ4_END_MARK_SIZE);
    // Exactly one compressed block: its size field accounts for every byte
    // up to the end mark. A set bit 31 (stored uncompressed) never matches.
    if (blocks.size() < LZ4_BLOCK_SIZE_FIELD_SIZE ||
        tav_costruct_int(blocks, LZ4_BLOCK_SIZE_FIELD_SIZE) !=
            blocks.size() - LZ4_BLOCK_SIZE_FIELD_SIZE) {
        return std::nullopt;
    }
    const ByteView block = blocks.subspan(LZ4_BLOCK_SIZE_FIELD_SIZE);
    return Bytes(block.begin(), block.end());
}

std::optional<size_t> TAVProgSignLz4::_lz4_max_chank(ByteView block) {
    size_t pos = 0;
    size_t sequence_start = 0;
    size_t max_chunk = 0;
    for (;;) {
        max_chunk = std::max(max_chunk, pos - sequence_start);
        sequence_start = pos;
        if (pos >= block.size()) {
            return max_chunk;
        }
        const uint8_t token = block[pos++];
        size_t literals = token >> LITERAL_NIBBLE_SHIFT;
        if (literals == NIBBLE_EXTENDED && !readLengthExtension(block, pos, literals)) {
            return std::nullopt;
        }
        // Literals that run past the end belong to a cut block, not to a
        // sequence worth measuring.
        if (literals > block.size() - pos) {
            return std::nullopt;
        }
        pos += literals;
        const size_t match_nibble = token & NIBBLE_MASK;
        if (pos + LAST_LITERALS >= block.size()) {
            if (match_nibble != 0) {
                return std::nullopt;
            }
            continue;
        }
        pos += MATCH_OFFSET_SIZE;
        size_t match_length = match_nibble;
        if (match_nibble == NIBBLE_EXTENDED && !readLengthExtension(block, pos, match_length)) {
            return std::nullopt;
        }
    }
}

Bytes TAVProgSignLz4::_lz4_create_file(ByteView block) {
    Bytes frame = tav_int_toarr(LZ4_MAGIC_NUMBER, LZ4_MAGIC_NUMBER_SIZE);
    frame.push_back(LZ4_FLG_REBUILT);
    frame.push_back(LZ4_BD_4MB);
    frame.push_back(lz4HeaderChecksum(ByteView(frame).subspan(LZ4_FLG_OFFSET)));
    const Bytes size_field =
        tav_int_toarr(static_cast<int64_t>(block.size()), LZ4_BLOCK_SIZE_FIELD_SIZE);
    frame.reserve(frame.size() + size_field.size() + block.size() + LZ4_END_MARK_SIZE);
    frame.insert(frame.end(), size_field.begin(), size_field.end());
    frame.insert(frame.end(), block.begin(), block.end());
    frame.insert(frame.end(), LZ4_END_MARK_SIZE, 0);
    return frame;
}

Lz4FrameContent TAVProgSignLz4::lz4DecodeFrame(ByteView frame, size_t max_content) {
    LZ4F_dctx* raw_ctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw_ctx, LZ4F_VERSION))) {
        return {std::nullopt, "cannot create an LZ4 decompression context"};
    }
    const std::unique_ptr<LZ4F_dctx, DecompressionContextDeleter> ctx(raw_ctx);

    // One output buffer for the whole content, one byte larger than allowed
    // so that an overrun shows, and never larger than the frame could expand
    // to, so a small frame stays cheap. Room for a whole block lets liblz4
    // decode in place instead of through its own staging buffer, and the
    // content leaves in this buffer, cut to size, without another copy.
    const size_t expansion_bound = frame.size() <= max_content / LZ4_MAX_EXPANSION
                                       ? frame.size() * LZ4_MAX_EXPANSION
                                       : max_content;
    const size_t capacity = std::min(max_content, expansion_bound) + 1;
    Bytes buffer(capacity);
    size_t filled = 0;
    size_t consumed = 0;
    for (;;) {
        size_t dst_size = capacity - filled;
        size_t src_size = frame.size() - consumed;
        const size_t hint = LZ4F_decompress(ctx.get(), buffer.data() + filled, &dst_size,
                                            frame.data() + consumed, &src_size, nullptr);
        filled += dst_size;
        consumed += src_size;
        if (LZ4F_isError(hint)) {
            return {std::nullopt, LZ4F_getErrorName(hint)};
        }
        if (filled > max_content) {
            return {std::nullopt, "content larger than expected"};
        }
        if (hint == 0) {
            buffer.resize(filled);
            return {std::move(buffer), {}};
        }
        if (dst_size == 0 && (src_size == 0 || consumed == frame.size())) {
            return {std::nullopt, "frame ends early"};
        }
    }
}

}  // namespace tav

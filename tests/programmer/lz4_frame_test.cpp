// Taking the stored block out of an LZ4 frame, measuring it, and wrapping it
// into a frame again that a standard decoder accepts.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "pktav_test_writer.h"
#include "sign.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;

// Makes LZ4 frames, takes out their single block, measures its longest sequence and wraps it into
// a smaller frame that liblz4 must decode to the same image. The packer's frame has a 15-byte
// header with the content size, the rebuilt one a 7-byte header without it. Only the packer's
// exact shape may be accepted, so many tests change one property of a good frame and expect a
// refusal. Images come from fixed seeds or formulas and are the same on each run.
Bytes pseudoImage(size_t size, uint32_t seed, int alphabet = 16) {
    std::mt19937 rng(seed);
    Bytes image(size);
    for (uint8_t& b : image) {
        b = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
    }
    return image;
}

// The largest image a container holds, with some structure to compress.
Bytes nearFourMiB() {
    // One byte less than 4 MiB, so the image still fits into a single 4 MB block. A second block
    // would make the frame unusable for the extraction.
    Bytes image((size_t{4} << 20) - 1);
    for (size_t i = 0; i < image.size(); ++i) {
        // The remainder repeats every 7 bytes and the shifted part changes every 1024, so there
        // are matches to find without the image being constant.
        image[i] = static_cast<uint8_t>((i >> 10) ^ (i % 7));
    }
    return image;
}

// A frame the way the packer makes one: highest level, 4 MB blocks, content
// size stored, no checksums.
Bytes packerFrame(ByteView image, bool content_checksum = false,
                  LZ4F_blockSizeID_t block_size = LZ4F_max4MB) {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = block_size;
    // Blocks must be independent, because the extraction refuses frames with linked blocks.
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    // A content size of zero means "unknown" to liblz4 and would leave the 8-byte size field out
    // of the header.
    prefs.frameInfo.contentSize = image.size();
    prefs.frameInfo.contentChecksumFlag =
        content_checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
    prefs.compressionLevel = LZ4F_compressionLevel_max();
    // The buffer is made for the worst case and cut to the real size below.
    Bytes frame(LZ4F_compressFrameBound(image.size(), &prefs));
    const size_t size =
        LZ4F_compressFrame(frame.data(), frame.size(), image.data(), image.size(), &prefs);
    // liblz4 returns errors through the same number as the size, so it must be tested before it is
    // used as a length.
    EXPECT_FALSE(LZ4F_isError(size));
    frame.resize(size);
    return frame;
}

Bytes decodeWithLiblz4(ByteView frame) {
    // The limit of 8 MiB is twice the largest image here, so it never causes a failure by itself.
    Lz4FrameContent content = Sign::lz4DecodeFrame(frame, size_t{8} << 20);
    EXPECT_TRUE(content.data) << content.error;
    // A failed decode gives an empty image, so the caller's comparison fails without reading a
    // missing value.
    return content.data.value_or(Bytes{});
}

// Sets a header byte and puts the matching header checksum, so that only the
// byte under test is off.
Bytes withHeaderByte(Bytes frame, size_t offset, uint8_t value) {
    frame[offset] = value;
    // The checksum in byte 14 covers bytes 4 to 13: two descriptor bytes and the 8-byte content
    // size. The magic number in front is not included.
    frame[14] = Sign::lz4HeaderChecksum(ByteView(frame).subspan(4, 10));
    return frame;
}

// The 15 bytes are the 4-byte magic, two descriptor bytes, their checksum, a 4-byte block size of
// 0 and the 4-byte end mark.
TEST(Lz4CreateFile, EmptyBlockGivesTheFifteenByteFrame) {
    EXPECT_EQ(Sign::_lz4_create_file({}), (Bytes{0x04, 0x22, 0x4D, 0x18, 0x40, 0x70, 0xDF, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(Lz4CreateFile, HeaderSizeFieldBlockAndEndMark) {
    // The token 0x30 stands for three literals and no match, which makes this a complete block.
    // Its length 4 appears in the size field, lowest byte first.
    const Bytes block = {0x30, 'a', 'b', 'c'};
    const Bytes frame = Sign::_lz4_create_file(block);
    EXPECT_EQ(frame, (Bytes{0x04, 0x22, 0x4D, 0x18, 0x40, 0x70, 0xDF, 0x04, 0x00, 0x00, 0x00, 0x30,
                            'a', 'b', 'c', 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(decodeWithLiblz4(frame), (Bytes{'a', 'b', 'c'}));
}

TEST(Lz4HeaderChecksum, SecondLowestByteOfXxh32) {
    EXPECT_EQ(Sign::lz4HeaderChecksum(Bytes{0x40, 0x70}), 0xDF);
    // Ten bytes is the descriptor length with a content size, as the packer stores it; the first
    // check uses the two-byte form that rebuilt frames carry.
    const Bytes descriptor = {0x68, 0x70, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Sign::lz4HeaderChecksum(descriptor),
              (XXH32(descriptor.data(), descriptor.size(), 0) >> 8) & 0xFF);
}

// A named image that must survive the round trip. The name also becomes the name of the test
// instance.
struct RoundTripCase {
    const char* name;
    Bytes image;
};

class Lz4RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Runs extraction, rewrapping and measuring on the same block. The match with the image comes from
// liblz4, so an error shared by extraction and rewrapping does not cancel out.
TEST_P(Lz4RoundTrip, ExtractedBlockRewrappedDecodesToTheImage) {
    const Bytes& image = GetParam().image;
    const Bytes frame = packerFrame(image);
    const std::optional<Bytes> block = Sign::_lz4_extract_pack_date(frame);
    ASSERT_TRUE(block);
    // Header with content size (15), size field (4), block, end mark (4).
    EXPECT_EQ(frame.size(), block->size() + 23);
    const Bytes rebuilt = Sign::_lz4_create_file(*block);
    // The short header takes 7 bytes, and size field and end mark 4 each. That is 8 bytes less
    // than the packer's frame, the width of the missing content size.
    EXPECT_EQ(rebuilt.size(), block->size() + 15);
    EXPECT_EQ(decodeWithLiblz4(rebuilt), image);
    const std::optional<size_t> chunk = Sign::_lz4_max_chank(*block);
    ASSERT_TRUE(chunk);
    EXPECT_GT(*chunk, 0u);
    // A sequence is a part of the block, so the longest one cannot exceed it. The two are equal
    // when the block is a single sequence.
    EXPECT_LE(*chunk, block->size());
}

INSTANTIATE_TEST_SUITE_P(Images, Lz4RoundTrip,
                         ::testing::Values(RoundTripCase{"short_repeats", Bytes(40, 0x42)},
                                           RoundTripCase{"zeros_64k", Bytes(65536, 0)},
                                           RoundTripCase{"erased_flash", Bytes(10000, 0xFF)},
                                           RoundTripCase{"text_like_300k", pseudoImage(300000, 7)},
                                           RoundTripCase{"near_4mib", nearFourMiB()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame that differs from the accepted shape, named after the difference.
struct RejectedFrame {
    const char* name;
    Bytes frame;
};

std::vector<RejectedFrame> rejectedFrames() {
    const Bytes image = pseudoImage(5000, 3);
    const Bytes good = packerFrame(image);
    std::vector<RejectedFrame> table;
    // The accepted flag byte is 0x68. Adding 0x04 announces a content checksum, adding 0x10 block
    // checksums, and removing 0x20 links the blocks. The header checksum is put right in each row,
    // so only the flag can cause the refusal.
    table.push_back({"content_checksum_flag_6C", withHeaderByte(good, 4, 0x6C)});
    table.push_back({"linked_blocks_48", withHeaderByte(good, 4, 0x48)});
    table.push_back({"block_checksum_78", withHeaderByte(good, 4, 0x78)});
    // Here the checksum is really present behind the end mark, unlike the row above where only the
    // flag claims it.
    table.push_back({"real_content_checksum_frame", packerFrame(image, true)});
    Bytes bad_hc = good;
    bad_hc[14] ^= 0x01;
    table.push_back({"wrong_header_checksum", bad_hc});
    Bytes bad_magic = good;
    bad_magic[0] = 0x05;
    table.push_back({"wrong_magic", bad_magic});
    // Incompressible data is stored uncompressed (bit 31 of the size field).
    table.push_back({"stored_uncompressed", packerFrame(pseudoImage(3000, 5, 256))});
    // 100000 bytes in blocks of 64 KB need two blocks, but a container stores just one.
    table.push_back({"two_blocks", packerFrame(pseudoImage(100000, 4), false, LZ4F_max64KB)});
    Bytes no_end_mark = good;
    // The last four bytes must be zero to end the frame; one nonzero byte is enough to spoil the
    // end mark.
    no_end_mark.back() = 0x01;
    table.push_back({"no_end_mark", no_end_mark});
    Bytes size_off = good;
    // Byte 15 is the low byte of the block size field, so the stated size no longer matches the
    // bytes between the field and the end mark.
    size_off[15] += 1;
    table.push_back({"block_size_one_too_large", size_off});
    // The three cuts end after the descriptor's first two bytes, just before the header checksum,
    // and just before the block size field. They check that no read goes past the end of a short
    // input.
    table.push_back({"cut_to_6", Bytes(good.begin(), good.begin() + 6)});
    table.push_back({"cut_to_14", Bytes(good.begin(), good.begin() + 14)});
    table.push_back({"header_only_15", Bytes(good.begin(), good.begin() + 15)});
    table.push_back({"empty", Bytes{}});
    return table;
}

TEST(Lz4ExtractPackDate, RejectsEveryOtherShape) {
    for (const RejectedFrame& c : rejectedFrames()) {
        EXPECT_FALSE(Sign::_lz4_extract_pack_date(c.frame)) << c.name;
    }
}

TEST(Lz4ExtractPackDate, AcceptsAnEmptyBlockFrame) {
    // Header 04 22 4D 18 68 70 + zero content size + HC, size 0, end mark.
    Bytes frame = {0x04, 0x22, 0x4D, 0x18, 0x68, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    frame[14] = Sign::lz4HeaderChecksum(ByteView(frame).subspan(4, 10));
    // Eight zeros supply both the block size 0 and the end mark, which brings the frame to 23
    // bytes.
    frame.insert(frame.end(), 8, 0);
    // An empty block is a valid result and must not be confused with the empty optional that means
    // refusal.
    EXPECT_EQ(Sign::_lz4_extract_pack_date(frame), Bytes{});
}

// A raw block and the length of its longest sequence. An empty optional means that the block is
// malformed.
struct ChunkCase {
    const char* name;
    Bytes block;
    std::optional<size_t> max_chunk;
};

// Joins pieces so that a block can be written as tokens, literals and offsets side by side.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class Lz4MaxChank : public ::testing::TestWithParam<ChunkCase> {};

// A sequence is counted with its token, length extensions, literals and, unless it is the last
// one, the 2-byte match offset. The result is the largest such count, not the number of decoded
// bytes.
TEST_P(Lz4MaxChank, MeasuresOrRejects) {
    EXPECT_EQ(Sign::_lz4_max_chank(GetParam().block), GetParam().max_chunk);
}

// Examples of the count: 20 literals are 15 in the token plus an extension byte of 5, so 2 + 20 =
// 22. For 300 the extension is 255 + 30, so 3 + 300 = 303. In "longest_last" the sequences take 4,
// 4 and 11 bytes. Blocks whose extension bytes or literals run past the end are refused, and so is
// a last sequence whose token still announces a match.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Lz4MaxChank,
    ::testing::Values(
        ChunkCase{"empty", {}, 0},
        ChunkCase{"twenty_literals", concat({{0xF0, 0x05}, Bytes(20, 'x')}), 22},
        ChunkCase{"three_hundred_literals", concat({{0xF0, 0xFF, 0x1E}, Bytes(300, 'x')}), 303},
        ChunkCase{"five_literals", concat({{0x50}, Bytes(5, 'x')}), 6},
        // 4 literals + offset (7 bytes), then the last 6-byte sequence.
        ChunkCase{"match_then_last",
                  concat({{0x40}, Bytes(4, 'x'), {0x04, 0x00}, {0x50}, Bytes(5, 'y')}), 7},
        // Match length extension FF 03 belongs to the sequence (9 bytes).
        ChunkCase{"match_extension",
                  concat({{0x4F}, Bytes(4, 'x'), {0x04, 0x00, 0xFF, 0x03}, {0x50}, Bytes(5, 'y')}),
                  9},
        // The later, longer sequence is the maximum.
        ChunkCase{
            "longest_last",
            concat({{0x10, 'a', 0x01, 0x00}, {0x0F, 0x01, 0x00, 0x10}, {0xA0}, Bytes(10, 'z')}),
            11},
        ChunkCase{"last_sequence_with_match_nibble", concat({{0x51}, Bytes(5, 'x')}), std::nullopt},
        // Literals ending exactly five bytes before the end close the last
        // sequence: no match may follow, and the rest is a sequence of its own.
        ChunkCase{"match_nibble_five_before_end", {0x51, 'a', 0, 0, 0, 0, 0}, std::nullopt},
        ChunkCase{"last_sequence_five_before_end", {0x10, 'a', 0x40, 'b', 'c', 'd', 'e'}, 5},
        ChunkCase{"literal_extension_missing", {0xF0}, std::nullopt},
        ChunkCase{"literal_extension_runs_out", {0xF0, 0xFF, 0xFF}, std::nullopt},
        ChunkCase{
            "match_extension_runs_out", {0x0F, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        ChunkCase{"literals_past_the_end", {0x50, 'x', 'y'}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lz4DecodeFrame, ReportsCorruptAndOversizedContent) {
    // The match reaches 255 bytes back, before the first output byte.
    const Bytes corrupt = Sign::_lz4_create_file(Bytes{0x14, 'a', 0xFF, 0x00, 0x50, 1, 2, 3, 4, 5});
    // The limit of 1 MiB is far above what this block could produce, so the refusal must come from
    // the bad match.
    const Lz4FrameContent rejected = Sign::lz4DecodeFrame(corrupt, 1 << 20);
    EXPECT_FALSE(rejected.data);
    EXPECT_FALSE(rejected.error.empty());

    const Bytes image(1000, 0);
    // The rebuilt frame does not state its content size, so the limit has to be applied to the
    // output itself.
    const Bytes frame = Sign::_lz4_create_file(*Sign::_lz4_extract_pack_date(packerFrame(image)));
    // The limit is inclusive: 999 is too small for 1000 bytes, while exactly 1000 is enough.
    EXPECT_FALSE(Sign::lz4DecodeFrame(frame, image.size() - 1).data);
    EXPECT_EQ(Sign::lz4DecodeFrame(frame, image.size()).data, image);
    // Removing the last four bytes takes away the end mark. The data is all there, but an
    // unfinished frame must not count as decoded.
    EXPECT_FALSE(Sign::lz4DecodeFrame(ByteView(frame).first(frame.size() - 4), 1 << 20).data);
}

// Frames from the lz4 command-line program itself. Without --no-frame-crc it
// adds a content checksum, a shape the packer never stores.
TEST(Lz4CommandLineFrames, RoundTripOnlyWithoutContentChecksum) {
    // The shell lookup returns nonzero when the program is not installed, and the test is then
    // skipped instead of failing.
    if (std::system("command -v lz4 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "lz4 program not installed";
    }
    // The process number keeps test runs that happen at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tav_lz4_cli_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes image = pseudoImage(200000, 11);
    // The stream is a temporary that is closed at the end of this statement, so the image is
    // completely on disk before lz4 reads it.
    std::ofstream(dir / "image.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    // The options ask for 4 MB blocks, so the 200000 bytes fit into one. Only the row with the
    // content size and without the content checksum has the packer's shape.
    const std::vector<std::pair<std::string, bool>> table = {
        {"-12 -B7 --content-size --no-frame-crc", true},
        {"-12 -B7 --content-size", false},
        {"-12 -B7 --no-frame-crc", false},  // no content size: FLG 0x60
    };
    for (const auto& [options, accepted] : table) {
        const auto out = dir / "image.lz4";
        // The -f option lets each row overwrite the output of the row before, and the quotes keep
        // paths with spaces in one piece.
        const std::string command = "lz4 -q -f " + options + " '" + (dir / "image.bin").string() +
                                    "' '" + out.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(out, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as a
        // function declaration.
        const Bytes frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::optional<Bytes> block = Sign::_lz4_extract_pack_date(frame);
        EXPECT_EQ(block.has_value(), accepted) << options;
        if (block) {
            EXPECT_EQ(decodeWithLiblz4(Sign::_lz4_create_file(*block)), image) << options;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tav::test

// Extract mode: decryption with a key profile and LZ4 decompression.
#include <functional>

#include "pktav_fixtures.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

// Expected error texts are taken from here where possible, so rewording a message doesn't break
// these tests.
const TAVProgMessageLanguage LANG;

class DecoderExtract : public ::testing::Test {
  protected:
    // Returns the path of the written profile, which is what decodeExtract takes; the file lives
    // in this test's own temporary folder.
    std::string profileFor(const PktavKey& key, const std::string& name = "profile.json") {
        return dir_.write(name, keyProfileJson(key));
    }

    // A compressed container whose payload the test makes, every checksum
    // around it consistent.
    static Bytes withPayload(const PktavImageRecipe& recipe, const Bytes& payload) {
        // The payload goes in as given, even when malformed, and the sections are computed from
        // that same payload. An error in extract mode then comes from the payload's own prefix or
        // block and not from the layers around it.
        return TAVProgSignWriter::signatureWrapped(
            innerRecord(recipe, payload), TAVProgSignWriter::standardSections(recipe, payload));
    }

    static PktavImageRecipe compressedRecipe() {
        PktavImageRecipe recipe = sampleRecipe(20000);
        recipe.compress = true;
        return recipe;
    }

    TempDir dir_;
};

TEST_F(DecoderExtract, EncryptedWithoutProfileAsksForOne) {
    PktavImageRecipe recipe = sampleRecipe();
    recipe.encrypt = sampleKey();
    const PktavDecodeResult r = decodeExtract(writePktav(recipe), std::nullopt);
    expectFailure(r, LANG.STRING_ERROR_FILE_PROFILE_NONE, INNER_FAILURE);
    // The header fields are decoded before the profile is needed, so they stay readable in a
    // failed result.
    EXPECT_EQ(r.pktav_dict->family_name, "EFR32MG21");
}

TEST_F(DecoderExtract, ProfileThatIsNotAFileOrNotValid) {
    PktavImageRecipe recipe = sampleRecipe();
    recipe.encrypt = sampleKey();
    const Bytes file = writePktav(recipe);
    const std::string missing = (dir_.path() / "missing.json").string();
    const std::string folder = dir_.path().string();
    // Well-formed JSON, but with a one-byte key and nothing else, so it is the content that gets
    // refused.
    const std::string broken = dir_.write("broken.json", "{\"key\": \"00\"}");
    PktavKey short_iv = sampleKey();
    // One byte less than a usable IV; the key itself stays good.
    short_iv.iv.pop_back();
    const std::string short_iv_path = profileFor(short_iv, "short_iv.json");
    const std::vector<std::pair<std::string, std::string>> table = {
        {missing, "No such file exists " + missing},
        {folder, "No such file exists " + folder},
        {broken, "The file is not valid " + broken},
        {short_iv_path, "The file is not valid " + short_iv_path},
    };
    for (const auto& [path, text] : table) {
        // The path is part of the message, and a folder is reported just like a missing file.
        expectFailure(decodeExtract(file, path), text, INNER_FAILURE, path);
    }
}

TEST_F(DecoderExtract, WrongKeyFailsTheSegmentChecksum) {
    PktavImageRecipe recipe = sampleRecipe();
    recipe.encrypt = sampleKey();
    // A different sample key. Decryption with it raises no error of its own; the mistake shows up
    // as a checksum error on the result.
    const PktavDecodeResult r = decodeExtract(writePktav(recipe), profileFor(sampleKey(1)));
    expectFailure(r, LANG.STRING_ERROR_DECODE_CRC, INNER_FAILURE);
}

// Without a signature record, the default mode has nothing that covers the encrypted bytes, so the
// flipped bit is seen only once the data is decrypted.
TEST_F(DecoderExtract, DamagedEncryptedBareRecordPassesOnlyWithoutTheKey) {
    PktavImageRecipe recipe = sampleRecipe();
    recipe.encrypt = sampleKey();
    Bytes inner = writePktav(recipe, false);
    inner[300] ^= 0x01;
    expectDecoded(decodeDefault(inner));
    expectFailure(decodeExtract(inner, profileFor(sampleKey())), LANG.STRING_ERROR_DECODE_CRC,
                  INNER_FAILURE);
    // With a signature record the same damage already fails the MD5.
    Bytes file = writePktav(recipe);
    // Adding the inner record's offset damages the same byte of that record as above, now inside
    // the signed container.
    file[innerOffsetOf(file) + 300] ^= 0x01;
    expectFailure(decodeDefault(file), LANG.STRING_ERROR_DECODE_CRC, SIGNATURE_FAILURE);
}

// The payload function is called twice per case, once to build the file and once for the expected
// data, so it must give the same bytes each time.
struct PrefixCase {
    const char* name;
    std::function<Bytes(const Bytes& block, const Bytes& image)> payload;
    std::string text;
};

TEST_F(DecoderExtract, LZ4PrefixChecks) {
    const std::vector<PrefixCase> table = {
        {"next 1",
         [](const Bytes& block, const Bytes& image) {
             return TAVProgSignWriter::lz4Payload(block, static_cast<uint32_t>(image.size()),
                                                  pktavCrc32(image), 1);
         },
         LANG.STRING_ERROR_EXTRACT_HEADER},
        {"compressed length past the payload",
         [](const Bytes& block, const Bytes& image) {
             Bytes p = TAVProgSignWriter::lz4Payload(block, static_cast<uint32_t>(image.size()),
                                                     pktavCrc32(image));
             // The prefix is 13 bytes long, so p.size() - 13 is the true block length and one more
             // is the smallest value that overruns the payload.
             putLe(p, 0, p.size() - 13 + 1, 4);
             return p;
         },
         LANG.STRING_ERROR_EXTRACT_HEADER},
        {"compressed length 0xFFFFFFFF",
         [](const Bytes& block, const Bytes& image) {
             Bytes p = TAVProgSignWriter::lz4Payload(block, static_cast<uint32_t>(image.size()),
                                                     pktavCrc32(image));
             // Adding the 13 prefix bytes to this length in 32 bits would wrap to 12 and look
             // acceptable, so this case needs a check that can't overflow.
             putLe(p, 0, 0xFFFFFFFF, 4);
             return p;
         },
         LANG.STRING_ERROR_EXTRACT_HEADER},
        {"wrong image CRC",
         [](const Bytes& block, const Bytes& image) {
             // The prefix and block are both good here, so the case gets as far as comparing the
             // CRC of the unpacked image.
             return TAVProgSignWriter::lz4Payload(block, static_cast<uint32_t>(image.size()),
                                                  pktavCrc32(image) ^ 1);
         },
         LANG.STRING_ERROR_DECODE_CRC},
    };
    const PktavImageRecipe recipe = compressedRecipe();
    const Bytes block = lz4Block(recipe.image);
    for (const PrefixCase& c : table) {
        const Bytes file = withPayload(recipe, c.payload(block, recipe.image));
        expectDecoded(decodeDefault(file), c.name);  // not looked into without extract
        const PktavDecodeResult r = decodeExtract(file, std::nullopt);
        expectFailure(r, c.text, INNER_FAILURE, c.name);
        // After a failure the result holds the stored payload, prefix included, and no partly
        // unpacked image.
        EXPECT_EQ(r.pktav_dict->bin_data, c.payload(block, recipe.image)) << c.name;
    }
}

TEST_F(DecoderExtract, UncompressedLengthIsNotCompared) {
    const PktavImageRecipe recipe = compressedRecipe();
    // The prefix claims 7 bytes for an image of 20000. The full image still comes out, because the
    // length is not checked and the CRC is right.
    const Bytes payload =
        TAVProgSignWriter::lz4Payload(lz4Block(recipe.image), 7, pktavCrc32(recipe.image));
    const PktavDecodeResult r = decodeExtract(withPayload(recipe, payload), std::nullopt);
    expectDecoded(r);
    EXPECT_EQ(r.pktav_dict->bin_data, recipe.image);
}

// A stored block that liblz4 rejects becomes a failed decode with the
// decoder's reason, not an error escaping the decoder.
TEST_F(DecoderExtract, BlocksTheFrameDecoderRejectsFailCleanly) {
    // The token 0x1F means one literal and a match length that continues in the following bytes;
    // 01 00 is the match offset, 1 in little-endian order.
    Bytes huge_match = {0x1F, 'a', 0x01, 0x00};  // one literal, then a long match
    // Each 0xFF adds 255 to the match length: 16500 * 255 + 15 + 4 = 4207519 bytes, just over the
    // 4194304 of 4 MiB, from a block of about 16 KB.
    huge_match.insert(huge_match.end(), 16500, 0xFF);
    huge_match.insert(huge_match.end(), {0x00, 0x50, 1, 2, 3, 4, 5});
    // In the first block the match reaches back 255 bytes when only one has been written. The
    // second announces 15 + 64 = 79 literals but holds two.
    const std::vector<std::pair<const char*, Bytes>> table = {
        {"match before the first byte", {0x14, 'a', 0xFF, 0x00, 0x50, 1, 2, 3, 4, 5}},
        {"cut in the middle of literals", {0xF0, 0x40, 'a', 'b'}},
        {"expands beyond 4 MiB", huge_match},
    };
    const PktavImageRecipe recipe = compressedRecipe();
    for (const auto& [name, block] : table) {
        // The length of 100 and the CRC of 0 are arbitrary, since unpacking fails before a CRC
        // could be compared.
        const Bytes file = withPayload(recipe, TAVProgSignWriter::lz4Payload(block, 100, 0));
        const PktavDecodeResult r = decodeExtract(file, std::nullopt);
        EXPECT_EQ(r.error, Sign::ERROR_INVALID) << name;
        EXPECT_EQ(r.error_str->rfind("Failed to unpack data: ", 0), 0u) << *r.error_str;
        // The fixed prefix must be followed by a reason, whose wording is left open because it
        // comes from further down.
        EXPECT_GT(r.error_str->size(), std::string("Failed to unpack data: ").size()) << name;
        EXPECT_EQ(presenceOf(r), INNER_FAILURE) << name;
    }
}

TEST_F(DecoderExtract, EmptyImageCompresses) {
    // The frame compressor writes no block for an empty image, so the packer
    // never stores one; the decoder still takes the one-token block.
    PktavImageRecipe recipe = sampleRecipe(0);
    recipe.compress = true;
    // A zero token means no literals, and as the block ends there, no match follows.
    const Bytes empty_block = {0x00};
    const Bytes payload = TAVProgSignWriter::lz4Payload(empty_block, 0, pktavCrc32(Bytes{}));
    const PktavDecodeResult r = decodeExtract(withPayload(recipe, payload), std::nullopt);
    expectDecoded(r);
    EXPECT_EQ(r.pktav_dict->bin_data, Bytes{});
}

}  // namespace
}  // namespace tav::test

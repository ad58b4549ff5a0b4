// pack -> decoder -> extract for every image type, with and without
// compression and encryption: the decoder accepts what was packed with the
// right fields, and extract gives back the image byte for byte.
#include "image_io.h"
#include "pktav_test_support.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;
namespace fs = std::filesystem;

// Base, version and time are values other than zero, so a field that was dropped on the way cannot
// pass for one that was carried over.
constexpr uint32_t FLASH_BASE = 0x08006000;
constexpr uint32_t APP_VERSION = 0x02030405;
constexpr uint64_t PACK_TIME = 1750000000;
const std::string CHIP = "EFR32MG24B220F1536IM48";

struct Combination {
    int type;
    bool compress;
    bool encrypt;
};

// Builds names such as "type3_lz4_aes". gtest needs them unique within the suite and made of
// letters, digits and underscores, so the numeric code is used: a type name like "BOOT RAM"
// contains a space.
std::string nameOf(const ::testing::TestParamInfo<Combination>& info) {
    const Combination& c = info.param;
    return "type" + std::to_string(c.type) + (c.compress ? "_lz4" : "_plain") +
           (c.encrypt ? "_aes" : "_clear");
}

// Takes the types from the table in the signing code, so a type added there is tested without a
// change here. A type that allows compression gives four combinations, any other gives two.
std::vector<Combination> everyCombination() {
    std::vector<Combination> all;
    for (const PktavCodeName& type : Sign::PKTAV_TYPE_NAMES) {
        for (const bool compress : {false, true}) {
            for (const bool encrypt : {false, true}) {
                if (!compress || Sign::compressionAllowed(type.code)) {
                    all.push_back({type.code, compress, encrypt});
                }
            }
        }
    }
    return all;
}

class PackRoundTrip : public ::testing::TestWithParam<Combination> {
  protected:
    bool isKey() const { return GetParam().type == Sign::PKTAV_TYPE_KEY; }
    bool isSe() const { return GetParam().type == Sign::PKTAV_TYPE_SE; }
    // KEY and SE containers are packed without -a and are expected to hold address 0. The version
    // follows the same rule in the test below.
    uint32_t expectedBase() const { return isKey() || isSe() ? 0 : FLASH_BASE; }

    // The image that extract must give back, and the pack arguments that
    // make the container of it.
    Bytes prepareInputs(std::vector<std::string>& args) {
        const Combination& c = GetParam();
        // Replaces whatever the caller had in args. The output path is left off, and the caller
        // has to append it as the last operand.
        args = {"pack", "-t",          std::to_string(c.type),   "-c",
                CHIP,   "--timestamp", std::to_string(PACK_TIME)};
        if (c.compress) {
            args.push_back("-z");
        }
        if (c.encrypt) {
            args.push_back("-k");
            // The file name matters beyond this call: the test body passes the same profile.json
            // to extract.
            args.push_back(dir_.write("profile.json", Sign::keyProfileJson(testKey())));
        }
        // A KEY container has two text files as input instead of an image. The 64 bytes of xy are
        // split into halves of 32, labelled X and Y, so the files also exercise comments and
        // labels.
        if (isKey()) {
            const Bytes key(16, 0x3C);
            const Bytes xy = firmwareImage(64, 9);
            args.push_back(dir_.write("enc.txt", "# bootloader key\n" + hexText(key) + "\n"));
            args.push_back(dir_.write("sign.txt", "X: " + hexText(ByteView(xy).first(32)) +
                                                      "\nY: " + hexText(ByteView(xy).last(32)) +
                                                      "\n"));
            // The expected image is assembled from the raw key bytes and not from the text files,
            // so a mistake in reading those files would show. value() throws if the parts are not
            // accepted.
            return Sign::keyPairImage(key, ByteView(xy).first(32), ByteView(xy).last(32)).value();
        }
        const Bytes image = firmwareImage(3000 + 7 * static_cast<size_t>(c.type));
        writeBytes(dir_.path() / "image.bin", image);
        args.push_back((dir_.path() / "image.bin").string());
        if (!isSe()) {
            // Inserted right behind "pack", so the options stand before the operand already added.
            // The numbers are passed in decimal, the base address as 134242304.
            args.insert(args.begin() + 1,
                        {"-V", std::to_string(APP_VERSION), "-a", std::to_string(FLASH_BASE)});
        }
        return image;
    }

    // The MD5 of what pack read from disk: the image file, or both key files.
    Bytes inputFileBytes() const {
        if (!isKey()) {
            return readBytes(dir_.path() / "image.bin");
        }
        // Both key files count as one input, the encryption key first and the signing token
        // second. The order matters, because the MD5 is taken over the joined bytes.
        Bytes both = readBytes(dir_.path() / "enc.txt");
        const Bytes token = readBytes(dir_.path() / "sign.txt");
        both.insert(both.end(), token.begin(), token.end());
        return both;
    }

    // Every section's value, computed here from what went in. stored is the
    // payload as the default decoder reports it (encrypted when encrypted).
    void expectSections(const PktavExt& ext, const Bytes& stored, const Bytes& image) const {
        // Sections readable without the key are checked for each combination; the checks that need
        // clear payload bytes come after the early return for encrypted containers.
        const Combination& c = GetParam();
        const Md5Digest md5 = pktavMd5(inputFileBytes());
        EXPECT_EQ(ext.filemd5_full_original, Bytes(md5.begin(), md5.end()));
        if (c.encrypt) {
            const KeyProfile key = testKey();
            // The checksum covers the 32 key bytes followed by the 16 IV bytes, 48 in all.
            // Swapping the two would give another value.
            Bytes key_iv = key.key;
            key_iv.insert(key_iv.end(), key.iv.begin(), key.iv.end());
            EXPECT_EQ(ext.aes_key_crcr32, pktavCrc32(key_iv));
        }
        if (c.compress) {
            // Length and CRC describe the image before compression. They can be compared for
            // encrypted containers too, since the section is readable without the key.
            EXPECT_EQ(ext.lz4_struct->uncompressed_len, image.size());
            EXPECT_EQ(ext.lz4_struct->uncompressed_crc32, pktavCrc32(image));
        }
        if (c.encrypt) {
            return;  // the stored payload is cipher text
        }
        EXPECT_EQ(ext.fw_crc32, pktavCrc32(stored));
        if (c.compress) {
            // The stored payload is a 13-byte prefix followed by the block. The view is limited to
            // compressed_len, so bytes behind the block do not enter its CRC.
            const ByteView block = ByteView(stored).subspan(13, ext.lz4_struct->compressed_len);
            EXPECT_EQ(ext.lz4_struct->compressed_crc32, pktavCrc32(block));
            EXPECT_EQ(tav_costruct_int(stored, 4), ext.lz4_struct->compressed_len);
        } else {
            // Without compression the image is stored directly, filled up to whole blocks. For
            // APP, type 3, that is 3000 + 7 * 3 = 3021 bytes stored as 3024, and fw_crc32 above
            // covers the filling as well.
            EXPECT_EQ(stored, padToBlock(image));
        }
    }

    TempDir dir_;
};

TEST_P(PackRoundTrip, DecoderAcceptsAndExtractGivesTheImageBack) {
    const Combination& c = GetParam();
    std::vector<std::string> args;
    const Bytes image = prepareInputs(args);
    const fs::path container = dir_.path() / "out.pktav";
    args.push_back(container.string());
    const ToolRun packed = runTool(args);
    ASSERT_EQ(packed.status, 0) << packed.err;

    // Decoded without a key, so for an encrypted container bin_data is still cipher text.
    // expectSections relies on that.
    const PktavDecodeResult r = decodeFile(container);
    ASSERT_EQ(r.error, Sign::ERROR_OK) << r.error_str.value_or("");
    const PktavDict& d = *r.pktav_dict;
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.base_addr, expectedBase());
    EXPECT_EQ(d.version_app, isKey() || isSe() ? 0u : APP_VERSION);
    EXPECT_EQ(d.timestamp, PACK_TIME);
    EXPECT_EQ(d.chip_name, CHIP);
    EXPECT_EQ(d.family_name, "EFR32MG24");
    // When two key files go in, the container carries the name of the first.
    EXPECT_EQ(d.filename, isKey() ? "enc.txt" : "image.bin");
    // Bit 1 is expected in each container, 2 is added by encryption and 4 by compression: a plain
    // one has 1, one with both has 7.
    EXPECT_EQ(d.obj, 1 | (c.encrypt ? 2 : 0) | (c.compress ? 4 : 0));
    // Each section must be present exactly when its option was used; expectSections dereferences
    // lz4_struct on the strength of the same setting.
    EXPECT_EQ(r.pktav_ext->aes_key_crcr32.has_value(), c.encrypt);
    EXPECT_EQ(r.pktav_ext->lz4_struct.has_value(), c.compress);
    expectSections(*r.pktav_ext, *d.bin_data, image);

    // extract is called without -f, so the suffix of the name selects the output format. The
    // format in the pair serves only to read the file back.
    for (const auto& [name, format] : {std::pair{"image.out.bin", pktav::ImageFormat::Binary},
                                       std::pair{"image.out.hex", pktav::ImageFormat::IntelHex},
                                       std::pair{"image.out.srec", pktav::ImageFormat::SRecord}}) {
        std::vector<std::string> extract = {"extract", container.string(),
                                            (dir_.path() / name).string()};
        if (c.encrypt) {
            // The profile was written by prepareInputs, and only for encrypted combinations.
            extract.insert(extract.begin() + 1, {"-k", (dir_.path() / "profile.json").string()});
        }
        const ToolRun run = runTool(extract);
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        if (format == pktav::ImageFormat::Binary) {
            EXPECT_EQ(readBytes(dir_.path() / name), image) << name;
            continue;
        }
        // HEX and S-record carry the same bytes at the image's address.
        const pktav::FlashImageRead back =
            pktav::readFlashImage(dir_.path() / name, format, Sign::PKTAV_MAX_IMAGE_SIZE);
        ASSERT_TRUE(back.image) << name << ": " << back.error;
        EXPECT_EQ(back.image->base_addr, expectedBase()) << name;
        EXPECT_EQ(back.image->content, image) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndSetting, PackRoundTrip,
                         ::testing::ValuesIn(everyCombination()), nameOf);

// Packs a key pair, extracts it to two text files and packs those again. Comparing the two
// containers shows that the extracted files are valid input and hold the same keys.
TEST(PackLayout, KeyFilesExtractedPackTheSameKeyPairAgain) {
    TempDir dir;
    const Bytes key(16, 0xC3);
    const Bytes xy = firmwareImage(64, 3);
    const std::string enc = dir.write("enc.txt", hexText(key));
    const std::string sign = dir.write("sign.txt", hexText(xy));
    // The second pass reads files with other names at a later time, so the name and the timestamp
    // are fixed to keep them from changing the inner record.
    const std::vector<std::string> common = {"pack",   "-t",   "KEY",         "-c", CHIP,
                                             "--name", "keys", "--timestamp", "1"};
    // Appends the operands in the order pack -t KEY requires: encryption key, signing token,
    // output.
    const auto pack = [&](const std::string& enc_file, const std::string& sign_file,
                          const fs::path& out) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {enc_file, sign_file, out.string()});
        return runTool(args);
    };
    const fs::path first = dir.path() / "first.pktav";
    ASSERT_EQ(pack(enc, sign, first).status, 0);
    const fs::path enc_back = dir.path() / "enc_back.txt";
    const fs::path sign_back = dir.path() / "sign_back.txt";
    const ToolRun extracted =
        runTool({"extract", "-f", "keys", first.string(), enc_back.string(), sign_back.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const fs::path second = dir.path() / "second.pktav";
    ASSERT_EQ(pack(enc_back.string(), sign_back.string(), second).status, 0);
    // Same inner record; only the file MD5 differs, as the texts do.
    EXPECT_EQ(decodeFile(second).pktav_data, decodeFile(first).pktav_data);
}

TEST(PackLayout, TrailingErasedBytesAreDroppedAndGapsAreErased) {
    TempDir dir;
    Bytes image = firmwareImage(100);
    // 150 bytes go in, the last 50 of them erased. firmwareImage does not end in FF, so exactly
    // 100 bytes should remain.
    image.insert(image.end(), 50, 0xFF);
    writeBytes(dir.path() / "tail.bin", image);
    const fs::path out = dir.path() / "tail.pktav";
    const ToolRun run = runTool({"pack", "-t", "APP", "-c", CHIP, "-a", "0x1000", "-z",
                                 (dir.path() / "tail.bin").string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Packed with -z because the LZ4 section records the length before any filling to whole
    // blocks, which makes the dropped tail visible.
    EXPECT_EQ(decodeFile(out).pktav_ext->lz4_struct->uncompressed_len, 100u);

    // A HEX file with a hole: the hole reads as erased flash.
    const std::string hex = dir.write("gap.hex",
                                      ":0400000001020304F2\n"
                                      ":020008000506EB\n"
                                      ":00000001FF\n");
    const fs::path gap_out = dir.path() / "gap.pktav";
    // No -a is given, as the HEX records bring their own addresses.
    ASSERT_EQ(runTool({"pack", "-t", "BOOT", "-c", CHIP, hex, gap_out.string()}).status, 0);
    const fs::path gap_bin = dir.path() / "gap.bin";
    ASSERT_EQ(runTool({"extract", gap_out.string(), gap_bin.string()}).status, 0);
    // The records put four bytes at address 0 and two at address 8, so addresses 4 to 7 are the
    // hole and read as FF. That makes 10 bytes, and six zeros fill the block to 16. Filling is
    // zero while a gap is FF, and extract returns both for this uncompressed container.
    const Bytes expected = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 5, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(readBytes(gap_bin), expected);
}

}  // namespace
}  // namespace tav::test

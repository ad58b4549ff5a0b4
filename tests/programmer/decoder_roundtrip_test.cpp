// Writer to decoder for every combination of compression, encryption and
// signature record, in both modes.
#include "pktav_fixtures.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

// Writes a container or bare record for each combination and decodes it in two ways. The default
// mode must report the header, the sections and the payload as stored, while the extract mode must
// undo encryption and compression with a key profile. Both tests build the same recipe from the
// current combination, so what was written and what is expected share one source.
struct Combination {
    bool compress;
    bool encrypt;
    bool signature;
    uint8_t type;
    size_t image_size;
};

// GoogleTest needs a distinct name for each instance, made of letters, digits and underscores. The
// first row becomes plain_clear_signed_type0_1000.
std::string nameOf(const ::testing::TestParamInfo<Combination>& info) {
    const Combination& c = info.param;
    return std::string(c.compress ? "lz4_" : "plain_") + (c.encrypt ? "aes_" : "clear_") +
           (c.signature ? "signed_" : "bare_") + "type" + std::to_string(c.type) + "_" +
           std::to_string(c.image_size);
}

class DecoderRoundTrip : public ::testing::TestWithParam<Combination> {
  protected:
    // Turns the current combination into a recipe. Encryption is switched on by setting a key, so
    // for clear rows the key is left as the sample recipe has it.
    PktavImageRecipe recipe() const {
        const Combination& c = GetParam();
        PktavImageRecipe s = sampleRecipe(c.image_size);
        s.type = c.type;
        s.compress = c.compress;
        s.product_id = Bytes(16, 0xA5);
        if (c.encrypt) {
            s.encrypt = sampleKey();
        }
        return s;
    }
    // GoogleTest makes a new fixture object for each test, so each one gets its own directory,
    // which lasts until the test ends.
    TempDir dir_;
};

TEST_P(DecoderRoundTrip, DecoderReportsHeaderSectionsAndInnerRecord) {
    const Combination& c = GetParam();
    const PktavImageRecipe s = recipe();
    const Bytes payload = payloadOf(s);
    const Bytes file = writePktav(s, c.signature);
    const PktavDecodeResult r = decodeDefault(file);
    expectDecoded(r);
    // Without a signature the file already is the inner record, and there is nothing to unwrap.
    const Bytes inner = c.signature ? innerOf(file) : file;
    EXPECT_EQ(r.pktav_data, inner);
    EXPECT_EQ(inner.size(), 112 + payload.size());
    const PktavDict& d = *r.pktav_dict;
    EXPECT_EQ(d.size, payload.size());
    EXPECT_EQ(d.obj, TAVProgSignWriter::objFormatOf(s));
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.version_app, s.version_app);
    EXPECT_EQ(d.chip_name, "EFR32MG21A020F1024IM32");
    // The default mode hands out the stored bytes, so the comparison is with the file itself. This
    // holds for encrypted rows too.
    EXPECT_EQ(d.bin_data, Bytes(inner.begin() + 112, inner.end()));

    const PktavExt& ext = *r.pktav_ext;
    EXPECT_EQ(ext.fw_crc32.has_value(), c.signature);
    // The sections live in the signature container, so a bare record has nothing more to compare.
    if (!c.signature) {
        return;
    }
    EXPECT_EQ(ext.fw_crc32, pktavCrc32(payload));
    EXPECT_EQ(ext.filename_full_original, s.filename);
    EXPECT_EQ(ext.filemd5_full_original->size(), 16u);
    EXPECT_EQ(ext.aes_key_crcr32.has_value(), c.encrypt);
    EXPECT_EQ(ext.lz4_struct.has_value(), c.compress);
    if (c.compress) {
        // Length and CRC describe the image before compression and without padding.
        EXPECT_EQ(ext.lz4_struct->uncompressed_len, s.image.size());
        EXPECT_EQ(ext.lz4_struct->uncompressed_crc32, pktavCrc32(s.image));
        // The compressed length is also read out of the payload, so section and payload must
        // agree.
        EXPECT_EQ(ext.lz4_struct->compressed_len, tav_costruct_int(payload, 4));
    }
}

TEST_P(DecoderRoundTrip, ExtractModeGivesTheImageBack) {
    const Combination& c = GetParam();
    const PktavImageRecipe s = recipe();
    // The profile is passed for clear rows as well, where it must do no harm.
    const std::string profile = dir_.write("key.json", keyProfileJson(sampleKey()));
    const PktavDecodeResult r = decodeExtract(writePktav(s, c.signature), profile);
    expectDecoded(r);
    // Decompression restores the exact length, so 30001 bytes come back as 30001. Without
    // compression the padding remains: 1001 bytes come back as 1008.
    EXPECT_EQ(r.pktav_dict->bin_data, c.compress ? s.image : padToBlock(s.image));
}

// The first eight rows run each mix of compression and encryption with and without a signature.
// The last three add small images that do not fill their last block: 88 bytes pad to 96, 17 to 32,
// and a single byte goes through both compression and encryption.
INSTANTIATE_TEST_SUITE_P(Combinations, DecoderRoundTrip,
                         ::testing::Values(Combination{false, false, true, 0, 1000},
                                           Combination{false, false, false, 0, 1000},
                                           Combination{true, false, true, 0, 30000},
                                           Combination{true, false, false, 0, 30000},
                                           Combination{false, true, true, 3, 1001},
                                           Combination{false, true, false, 3, 1001},
                                           Combination{true, true, true, 3, 30001},
                                           Combination{true, true, false, 3, 30001},
                                           Combination{false, false, true, 4, 88},  // key pair
                                           Combination{false, true, true, 6, 17},   // SE image
                                           Combination{true, true, true, 1, 1}),
                         nameOf);

}  // namespace
}  // namespace tav::test

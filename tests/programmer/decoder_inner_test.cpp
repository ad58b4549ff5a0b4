// The inner record under the tool's decoder (no extract mode): header CRC,
// header fields, chip and family, and the AES-CTR segment.
#include <functional>

#include "pktav_fixtures.h"

namespace tav::test {
namespace {

// Decodes inner records, bare or taken out of a signed container, and compares the reported fields
// and failure texts. A test starts from a sample recipe, changes the recipe or the written bytes,
// and passes the result to the decoder in its default mode. The record is an 80-byte header, a
// 32-byte segment and then the payload from byte 112. The decoder works through it in that order,
// so the fields filled in after a failure show how far it got. Expected error texts are read from
// this shared default catalogue.
const TAVProgMessageLanguage LANG;

Bytes bareInner(const PktavImageRecipe& recipe) {
    return writePktav(recipe, false);
}

TEST(DecoderInnerRecord, LengthBelow128IsTooSmall) {
    // A 16-byte image fills exactly one cipher block and gives the shortest record that decodes.
    PktavImageRecipe recipe = sampleRecipe(16);  // 80 + 32 + 16 = 128 bytes
    const Bytes inner = bareInner(recipe);
    ASSERT_EQ(inner.size(), 128u);
    expectDecoded(decodeDefault(inner));
    // Dropping the last byte also breaks the payload CRC, so the "too small" text shows that the
    // length is judged before any checksum. No header field has been read by then, which is why
    // the version stays empty.
    const PktavDecodeResult r = decodeDefault(ByteView(inner).first(127));
    expectFailure(r, LANG.STRING_ERROR_DECODE_SMALL, INNER_FAILURE);
    EXPECT_FALSE(r.pktav_dict->version_app);
}

TEST(DecoderInnerRecord, PlainImageOf100BytesHasSize112) {
    PktavImageRecipe recipe = sampleRecipe(100);
    const Bytes file = writePktav(recipe);
    const PktavDecodeResult r = decodeDefault(file);
    expectDecoded(r);
    // The size field counts the padded payload: 100 bytes round up to seven blocks of 16, so 112.
    // The whole record is then 80 + 32 + 112 = 224 bytes.
    EXPECT_EQ(r.pktav_dict->size, 112u);
    EXPECT_EQ(r.pktav_data->size(), 224u);
    // The reported data is the inner record alone, without the signature record and sections in
    // front of it.
    EXPECT_EQ(*r.pktav_data, innerOf(file));
}

TEST(DecoderInnerRecord, BareInnerRecordDecodesWithEmptyExt) {
    const Bytes inner = bareInner(sampleRecipe());
    const PktavDecodeResult r = decodeDefault(inner);
    expectDecoded(r);
    EXPECT_EQ(r.pktav_data, inner);
    // The ext structure is expected even though there is no section table. Only its members stay
    // empty.
    const PktavExt& ext = *r.pktav_ext;
    EXPECT_FALSE(ext.filename_full_original || ext.filemd5_full_original || ext.aes_key_crcr32 ||
                 ext.fw_crc32 || ext.lz4_struct);
}

TEST(DecoderInnerRecord, HeaderFieldsDecode) {
    PktavImageRecipe recipe = sampleRecipe(40);
    recipe.type = Sign::PKTAV_TYPE_APP;
    // Within each of these numbers the bytes differ from one another, so a swapped byte order or a
    // lost byte would change the decoded value.
    recipe.base_addr = 0xDEADBEEF;
    recipe.version_app = 0xA1B2C3D4;
    recipe.se_version = 0x00010203;
    recipe.timestamp = 0x0123456789ABCDEFull;
    recipe.chip = 41;
    recipe.family = 5;
    const PktavDecodeResult r = decodeDefault(writePktav(recipe));
    expectDecoded(r);
    const PktavDict& d = *r.pktav_dict;
    EXPECT_EQ(d.version_app, 0xA1B2C3D4u);
    EXPECT_EQ(d.se_version, 0x00010203u);
    EXPECT_EQ(d.base_addr, 0xDEADBEEFu);
    // The 40-byte image is padded to three blocks, and 48 is what the header stores.
    EXPECT_EQ(d.size, 48u);
    EXPECT_EQ(d.timestamp, 0x0123456789ABCDEFull);
    EXPECT_EQ(d.filename, "bootloader.hex");
    EXPECT_EQ(d.type, 3);
    EXPECT_EQ(d.type_name, "APP");
    EXPECT_EQ(d.obj, 1);
    EXPECT_EQ(d.obj_name, "BIN");
    EXPECT_EQ(d.chip, 41);
    EXPECT_EQ(d.family, 5);
    EXPECT_EQ(d.chip_name, "EFR32MG24B610F1536IM40");
    EXPECT_EQ(d.family_name, "EFR32MG24");
    // The padding stays in the reported payload, so it is compared with the padded image and not
    // with the 40 bytes put in.
    EXPECT_EQ(d.bin_data, padToBlock(recipe.image));
}

TEST(DecoderInnerRecord, FileNameFieldKeeps31AsciiCharacters) {
    const std::string name31 = "abcdefghijklmnopqrstuvwxyz01234";
    // 31 + 9 = 40 characters, so the header field has to cut this name while the FILENAME section
    // keeps it whole.
    const std::string name40 = name31 + "567890123";
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        // name packed, header field, FILENAME section
        {name31, name31, name31},
        {name40, name31, name40},
        {"f\xC3\xA9.bin", "f.bin", "f.bin"},  // non-ASCII dropped, not replaced
        {"", "", ""},
    };
    for (const auto& [packed, field, full] : table) {
        PktavImageRecipe recipe = sampleRecipe(32);
        recipe.filename = packed;
        const Bytes file = writePktav(recipe);
        const Bytes inner = innerOf(file);
        // The field begins at byte 20 of the record and is 32 bytes long, so its last byte is byte
        // 51. The 40-character name would reach it if it were not cut to 31.
        EXPECT_EQ(inner[20 + 31], 0) << "the field's last byte is NUL";
        const PktavDecodeResult r = decodeDefault(file);
        expectDecoded(r, packed);
        EXPECT_EQ(r.pktav_dict->filename, field);
        EXPECT_EQ(r.pktav_ext->filename_full_original, full);
    }
}

TEST(DecoderInnerRecord, TypeAndStructureVersionAreNotJudged) {
    // Codes 0 to 7 have names, while 8 and 200 have none. They must decode all the same, with the
    // unknown name as the only effect.
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 200}) {
        PktavImageRecipe recipe = sampleRecipe(96);
        recipe.type = static_cast<uint8_t>(type);
        // Runs the structure version from 2 up to 10 and then 202, to show that this byte does not
        // stop decoding either.
        recipe.format_version = static_cast<uint8_t>(type + 2);
        const PktavDecodeResult r = decodeDefault(writePktav(recipe));
        expectDecoded(r, "type " + std::to_string(type));
        // The expected name comes from the same function the format tests check against a fixed
        // table, so only the link between type byte and name is tested here.
        EXPECT_EQ(r.pktav_dict->type_name, Sign::pktavTypeName(type));
    }
}

// One pair of stored bytes and what they decode to: chip, family, chip name and family name. An
// empty result means the pair must be refused.
struct ChipCase {
    uint8_t chip_byte;
    uint8_t family_byte;
    std::optional<std::tuple<int, int, std::string, std::string>> decoded;
};

TEST(DecoderInnerRecord, ChipAndFamilyThroughTheOlderEncoding) {
    // A chip byte of 0 lets the family byte choose both values: family 1 gives chip 4, family 3
    // gives chip 8, and 9 is refused. Other chip bytes are reported as stored, so an unlisted chip
    // or family is named UNKNOWN and still decodes. The value 255 in either byte is a failure.
    const std::vector<ChipCase> table = {
        {0, 1, std::make_tuple(4, 1, "EFR32MG21A020F1024IM32", "EFR32MG21")},
        {0, 3, std::make_tuple(8, 3, "MGM210PA32JIA", "MGM21")},
        {0, 9, std::nullopt},
        {0, 255, std::nullopt},
        {3, 9, std::make_tuple(3, 9, "UNKNOWN", "UNKNOWN")},
        {42, 1, std::make_tuple(42, 1, "UNKNOWN", "EFR32MG21")},
        {255, 1, std::nullopt},
        {1, 255, std::nullopt},
    };
    for (const ChipCase& c : table) {
        PktavImageRecipe recipe = sampleRecipe(64);
        recipe.chip = c.chip_byte;
        recipe.family = c.family_byte;
        const PktavDecodeResult r = decodeDefault(writePktav(recipe));
        const std::string label =
            "chip " + std::to_string(c.chip_byte) + " family " + std::to_string(c.family_byte);
        if (!c.decoded) {
            expectFailure(r, LANG.STRING_ERROR_CHIP_DECODE_INT, INNER_FAILURE, label);
            EXPECT_EQ(r.pktav_dict->obj_name, "BIN") << "header fields come before the chip";
            EXPECT_FALSE(r.pktav_dict->chip) << label;
            // The expected tuple is read below without a check, so a row that has none must stop
            // here.
            continue;
        }
        expectDecoded(r, label);
        const auto& [chip, family, chip_name, family_name] = *c.decoded;
        EXPECT_EQ(r.pktav_dict->chip, chip) << label;
        EXPECT_EQ(r.pktav_dict->family, family) << label;
        EXPECT_EQ(r.pktav_dict->chip_name, chip_name) << label;
        EXPECT_EQ(r.pktav_dict->family_name, family_name) << label;
    }
}

// A change made in place to a bare record. The flag says whether the header is still accepted, and
// with it whether chip and payload are expected in the failed result.
struct InnerDamage {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool header_decoded;  // the failure comes after the header fields
};

// Damages one part after another: the header CRC at byte 0, the header up to byte 79, the segment
// CRC at 80, the copy of the header CRC at 84, the product identifier at 88, and the payload.
TEST(DecoderInnerRecord, ChecksumDamageInABareInnerRecord) {
    const std::vector<InnerDamage> table = {
        {"header CRC", [](Bytes& b) { b[0] ^= 1; }, false},
        {"header field under the CRC", [](Bytes& b) { b[55] ^= 1; }, false},
        {"header reserved byte", [](Bytes& b) { b[79] ^= 1; }, false},
        {"segment CRC", [](Bytes& b) { b[80] ^= 1; }, true},
        {"segment copy of the header CRC",
         [](Bytes& b) {
             // Recomputing the CRC over everything from byte 84 on leaves the mismatch between the
             // two header CRCs as the only error. Without it the segment CRC would fail first and
             // that comparison would go untested.
             b[84] ^= 1;
             putLe(b, 80, pktavCrc32(ByteView(b).subspan(84)), 4);  // its own CRC still fits
         },
         true},
        {"product identifier", [](Bytes& b) { b[88] ^= 1; }, true},
        {"payload", [](Bytes& b) { b[200] ^= 1; }, true},
        {"last payload byte", [](Bytes& b) { b.back() ^= 1; }, true},
    };
    for (const InnerDamage& c : table) {
        // The damage is done in place, so each row needs a fresh record.
        Bytes inner = bareInner(sampleRecipe());
        c.damage(inner);
        const PktavDecodeResult r = decodeDefault(inner);
        // The text is the same for header and segment damage. The two checks below tell the stages
        // apart.
        expectFailure(r, LANG.STRING_ERROR_DECODE_CRC, INNER_FAILURE, c.name);
        EXPECT_EQ(r.pktav_dict->chip.has_value(), c.header_decoded) << c.name;
        // The payload is reported even when the segment check fails, so a present payload does not
        // mean that the record was accepted.
        EXPECT_EQ(r.pktav_dict->bin_data.has_value(), c.header_decoded) << c.name;
    }
}

TEST(DecoderInnerRecord, EncryptedRecordIsNotCheckedPastItsHeader) {
    PktavImageRecipe recipe = sampleRecipe();
    recipe.encrypt = sampleKey();
    Bytes inner = bareInner(recipe);
    // Byte 150 is payload byte 38. In a clear record a changed payload byte fails the CRC, but
    // here decoding must still succeed.
    inner[150] ^= 0x55;  // damage the encrypted payload
    const PktavDecodeResult r = decodeDefault(inner);
    expectDecoded(r);
    EXPECT_EQ(r.pktav_dict->obj_name, "BIN|AES");
    // The record is compared after the damage, so the payload must come back as stored: still
    // encrypted and with the changed byte in it.
    EXPECT_EQ(r.pktav_dict->bin_data, Bytes(inner.begin() + 112, inner.end()));
}

TEST(DecoderInnerRecord, CompressedPayloadIsReportedAsStored) {
    PktavImageRecipe recipe = sampleRecipe(5000);
    recipe.compress = true;
    const Bytes file = writePktav(recipe);
    const PktavDecodeResult r = decodeDefault(file);
    expectDecoded(r);
    EXPECT_EQ(r.pktav_dict->obj_name, "BIN|LZ4");
    // The default mode does not decompress. The payload is expected just as the writer stored it.
    EXPECT_EQ(r.pktav_dict->bin_data, payloadOf(recipe));
}

TEST(DecoderInnerRecord, TextsComeFromTheCatalogueHandedIn) {
    TAVProgMessageLanguage lang;
    lang.STRING_ERROR_DECODE_SMALL = "zu klein";
    lang.STRING_ERROR_DECODE_CRC = "Prüfsumme falsch";
    // Ten bytes are below the 128-byte minimum, which selects the size text. The changed CRC byte
    // further down selects the checksum text.
    EXPECT_EQ(Sign::decoder(Bytes(10), lang).error_str, "zu klein");
    Bytes inner = bareInner(sampleRecipe());
    inner[0] ^= 1;
    EXPECT_EQ(Sign::decoder(inner, lang).error_str, "Prüfsumme falsch");
}

}  // namespace
}  // namespace tav::test

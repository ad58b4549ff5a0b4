// The container writer's layout rules, checked on the bytes it writes.
#include "pktav_fixtures.h"

namespace tav::test {
namespace {

using namespace pktav_layout;

// The size field holds the padded length: 100 rounds up to 7 * 16 = 112. The other 112 of the 224
// bytes are the rest of the inner record. Passing false gives that record without the signature
// record in front.
TEST(Writer, PlainHundredByteImageHasSize112AndInnerRecordOf224) {
    PktavImageRecipe recipe = sampleRecipe(100);
    const Bytes inner = writePktav(recipe, false);
    EXPECT_EQ(inner.size(), 224u);
    EXPECT_EQ(tav_costruct_int(ByteView(inner).subspan(HDR_SIZE_OFFSET), 4), 112u);
}

// Compares the class's own writer with the writePktav the other tests call, encrypted and with
// compression off and on. Byte equality holds only while both are deterministic for a given
// recipe.
TEST(Writer, ItsStepsMakeTheContainerItWrites) {
    for (const bool compress : {false, true}) {
        PktavImageRecipe recipe = sampleRecipe(20000);
        recipe.compress = compress;
        recipe.encrypt = sampleKey();
        const std::optional<Bytes> written = TAVProgSignWriter::writePktav(recipe);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, writePktav(recipe)) << compress;
    }
}

// The block alone would reach a multiple of 16 at 1008 bytes; with the prefix in front the total
// comes to 1024.
TEST(Writer, CompressedPayloadPadsPrefixAndBlockTogether) {
    const Bytes block(1000, 0x11);  // only its length matters here
    EXPECT_EQ(TAVProgSignWriter::lz4Payload(block, 5000, 0).size(), 1024u);
}

// One name as given, then as expected back from the header (pktav_dict) and from the signature
// record's section (pktav_ext).
struct NameCase {
    std::string filename;
    std::string header_name;
    std::string section_name;
};

TEST(Writer, FileNameIsCutInTheHeaderOnlyAndLosesNonAscii) {
    const std::string name31(31, 'a');
    // 31 letters and then nine digits, so the cut in the header drops exactly the digits.
    const std::string name40 = std::string(31, 'b') + "123456789";
    const std::vector<NameCase> cases = {
        {name31, name31, name31},
        {name40, name40.substr(0, 31), name40},
        {"fw\xC3\xA9.hex", "fw.hex", "fw.hex"},
    };
    for (const NameCase& c : cases) {
        PktavImageRecipe recipe = sampleRecipe(64);
        recipe.filename = c.filename;
        const Bytes file = writePktav(recipe);
        const Bytes inner = innerOf(file);
        // The field's last byte stays zero even for a name of 31 characters, which is why a longer
        // one is cut there.
        EXPECT_EQ(inner[HDR_FILENAME_OFFSET + HDR_FILENAME_SIZE - 1], 0) << c.filename;
        const PktavDecodeResult r = decodeDefault(file);
        expectDecoded(r, c.filename);
        EXPECT_EQ(r.pktav_dict->filename, c.header_name);
        EXPECT_EQ(r.pktav_ext->filename_full_original, c.section_name);
    }
}

// With an empty section list the inner record follows the fixed 64 bytes directly, so both fields
// hold the same number. The decoder must accept such a container too.
TEST(Writer, WithoutSectionsRecordLengthAndInnerOffsetAre64) {
    const Bytes inner = writePktav(sampleRecipe(64), false);
    const Bytes file = TAVProgSignWriter::signatureWrapped(inner, {});
    EXPECT_EQ(tav_costruct_int(ByteView(file).subspan(SIG_RECORD_LEN_OFFSET), 2), 64u);
    EXPECT_EQ(tav_costruct_int(ByteView(file).subspan(SIG_INNER_OFFSET_OFFSET), 4), 64u);
    expectDecoded(decodeDefault(file));
}

// The section types in the order they appear in a container's table.
std::vector<uint64_t> sectionTypes(const Bytes& file) {
    std::vector<uint64_t> types;
    size_t pos = TAVProgSign::PKTAV_SIGNATURE_LEGHT;
    const uint64_t count = tav_costruct_int(ByteView(file).subspan(SIG_SECTION_COUNT_OFFSET), 2);
    for (uint64_t i = 0; i < count; ++i) {
        types.push_back(tav_costruct_int(ByteView(file).subspan(pos), 2));
        // An entry is a 2-byte type, a 4-byte length and then the payload. The length leaves out
        // those six bytes, so a payload of 10 moves the position by 16.
        pos += 6 + tav_costruct_int(ByteView(file).subspan(pos + 2), 4);
    }
    return types;
}

// Types 3, 0 and 1 close the table in every case. Compression puts 4 at the very front, and
// encryption puts 2 just before the 3.
TEST(Writer, SectionsComeInTheWritersOrder) {
    struct Case {
        bool compress;
        bool encrypt;
        std::vector<uint64_t> types;
    };
    const std::vector<Case> cases = {
        {false, false, {3, 0, 1}},
        {true, false, {4, 3, 0, 1}},
        {false, true, {2, 3, 0, 1}},
        {true, true, {4, 2, 3, 0, 1}},
    };
    for (const Case& c : cases) {
        PktavImageRecipe recipe = sampleRecipe(0);
        recipe.image = Bytes(500, 0x42);  // compresses whatever the setting
        recipe.compress = c.compress;
        if (c.encrypt) {
            recipe.encrypt = sampleKey();
        }
        const Bytes file = writePktav(recipe);
        // Must stop the test here, since sectionTypes reads at fixed offsets and an empty file has
        // nothing there.
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(sectionTypes(file), c.types)
            << "compress " << c.compress << " encrypt " << c.encrypt;
    }
}

// The digest fills bytes 14 to 29, outside the range it covers, so sealing a container again does
// not alter it.
TEST(Writer, Md5CoversEverythingFromOffset30On) {
    const Bytes file = writePktav(sampleRecipe(64));
    Bytes changed_start = file;
    changed_start[3] ^= 0x01;
    Bytes resealed = changed_start;
    TAVProgSignWriter::sealMd5(resealed);
    EXPECT_EQ(resealed, changed_start);  // start bytes are not covered
    // The first covered byte, one further in and the last, so a range that starts late or ends
    // early is noticed.
    for (const size_t at : {size_t{30}, size_t{45}, file.size() - 1}) {
        Bytes changed = file;
        changed[at] ^= 0x01;
        TAVProgSignWriter::sealMd5(changed);
        // Compares the 16 digest bytes alone; whole files would differ anyway through the flipped
        // byte.
        EXPECT_FALSE(std::equal(changed.begin() + 14, changed.begin() + 30, file.begin() + 14))
            << "byte " << at;
    }
}

// decodeDefault is given no key, yet the address and the object name, which marks the encryption,
// still come back.
TEST(Writer, EncryptedContainerHeaderReadsWithoutTheKey) {
    PktavImageRecipe recipe = sampleRecipe(300);
    recipe.encrypt = sampleKey();
    const PktavDecodeResult r = decodeDefault(writePktav(recipe));
    expectDecoded(r);
    EXPECT_EQ(r.pktav_dict->base_addr, recipe.base_addr);
    EXPECT_EQ(r.pktav_dict->obj_name, "BIN|AES");
}

// A refusal is an empty optional, not a container that falls back to storing the image
// uncompressed.
TEST(Writer, RefusesWhatItCannotWrite) {
    for (const size_t size : {0, 1, 20}) {  // no block, or one stored uncompressed
        PktavImageRecipe incompressible = sampleRecipe(size);
        incompressible.compress = true;
        EXPECT_FALSE(TAVProgSignWriter::writePktav(incompressible)) << size;
    }
    PktavImageRecipe short_key = sampleRecipe(64);
    // The IV has the usual 16 bytes and the same recipe is written without trouble when
    // unencrypted, so the key, 16 bytes instead of 32, is the one reason left to refuse.
    short_key.encrypt = KeyProfile{Bytes(16), Bytes(16)};
    EXPECT_FALSE(TAVProgSignWriter::writePktav(short_key));
}

}  // namespace
}  // namespace tav::test

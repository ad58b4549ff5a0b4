// The signature record and section table: which damage each check catches,
// and what the section table reports.
#include <functional>

#include "pktav_fixtures.h"

namespace tav::test {
namespace {

// Builds signed containers, damages them or assembles them by hand, and checks how the decoder
// reports each one. The start bytes decide whether the input is a container at all; then come the
// MD5, the length and offset fields, the section table and last the inner record. To reach a later
// check, a test must therefore seal the MD5 again after changing a field. The expected failure
// group tells signature errors from inner record errors, and the text tells a checksum error from
// a layout error.
const TAVProgMessageLanguage LANG;

// A container without encryption or compression: three sections.
Bytes plainContainer() {
    return writePktav(sampleRecipe());
}

// Overwrites a field, lowest byte first, and seals the MD5 again. Without the new seal the decoder
// would stop at the checksum and never look at the changed field.
void setLe(Bytes& file, size_t offset, uint64_t value, size_t size) {
    putLe(file, offset, value, size);
    TAVProgSignWriter::sealMd5(file);
}

// A container assembled by hand: record length, section count and section
// bytes as given, the inner record at the end of the table unless told.
Bytes assemble(uint16_t record_len, uint16_t count, const Bytes& table, const Bytes& inner,
               std::optional<uint32_t> inner_offset = std::nullopt) {
    // Wrapping with no sections supplies the start bytes and the fixed fields. The resize then
    // cuts away what follows the record, so that the table can be put there.
    Bytes file = TAVProgSignWriter::signatureWrapped(inner, {});
    // At least 64 bytes are kept, because the fields patched below lie in the fixed record. A
    // record length of 70 makes the table start at byte 70.
    file.resize(std::max<size_t>(record_len, TAVProgSign::PKTAV_SIGNATURE_LEGHT), 0);
    file.insert(file.end(), table.begin(), table.end());
    // Taken before the inner record is appended, so the default points to the first byte after the
    // table.
    const size_t offset = inner_offset.value_or(static_cast<uint32_t>(file.size()));
    file.insert(file.end(), inner.begin(), inner.end());
    putLe(file, pktav_layout::SIG_RECORD_LEN_OFFSET, record_len, 2);
    putLe(file, pktav_layout::SIG_SECTION_COUNT_OFFSET, count, 2);
    putLe(file, pktav_layout::SIG_INNER_OFFSET_OFFSET, offset, 4);
    // The file length is known only once everything has been appended, and the MD5 covers these
    // fields, so patching comes after the appends and sealing comes last.
    putLe(file, pktav_layout::SIG_FILE_LEN_OFFSET, file.size(), 4);
    TAVProgSignWriter::sealMd5(file);
    return file;
}

// A section is a 2-byte type, a 4-byte length and the data. Passing a length makes the header lie:
// section(3, {1, 2, 3, 4}, 5) is 10 bytes long but claims one data byte more than it has.
Bytes section(uint16_t type, const Bytes& data, std::optional<uint32_t> length = std::nullopt) {
    Bytes out(6);
    putLe(out, 0, type, 2);
    putLe(out, 2, length.value_or(static_cast<uint32_t>(data.size())), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A named way to build a container whose MD5 is right but whose fields do not fit together.
struct Damage {
    const char* name;
    std::function<Bytes()> file;
};

TEST(DecoderSignatureRecord, ChangedByteFromOffset30OnFailsTheMd5) {
    const Bytes good = plainContainer();
    const size_t inner = innerOffsetOf(good);
    // Covers the fixed record up to its last byte 63, the section table from byte 64, and the
    // inner record at its start, inside it and at the last byte of the file.
    for (size_t offset : {size_t{30}, size_t{33}, size_t{38}, size_t{50}, size_t{63}, size_t{64},
                          size_t{70}, inner, inner + 100, good.size() - 1}) {
        Bytes file = good;
        file[offset] ^= 0x01;
        const PktavDecodeResult r = decodeDefault(file);
        expectFailure(r, LANG.STRING_ERROR_DECODE_CRC, SIGNATURE_FAILURE,
                      "offset " + std::to_string(offset));
        // After a signature failure the inner record is not cut out; the whole input is handed
        // back.
        EXPECT_EQ(r.pktav_data, file);
    }
}

TEST(DecoderSignatureRecord, MissingStartBytesMeansABareInnerRecord) {
    // The first, a middle and the last of the 14 start bytes, since one wrong byte is enough to
    // turn the input into a bare record.
    for (size_t offset : {size_t{0}, size_t{5}, size_t{13}}) {
        Bytes file = plainContainer();
        file[offset] ^= 0x20;
        // The whole file is taken as an inner record, whose header CRC fails.
        const PktavDecodeResult r = decodeDefault(file);
        expectFailure(r, LANG.STRING_ERROR_DECODE_CRC, INNER_FAILURE);
    }
}

TEST(DecoderSignatureRecord, FieldsThatDoNotFitFailAfterTheMd5) {
    const Bytes inner = innerRecord(sampleRecipe(), payloadOf(sampleRecipe()));
    // Two rows test the inner offset against the section count. With no sections, offset 70 after
    // a 64-byte record is refused, while offset 64 decodes in LayoutsThatStillFit. With one
    // section its 6-byte header needs 64 + 6 = 70, so offset 69 is too low.
    const std::vector<Damage> table = {
        {"file length one too small",
         [] {
             Bytes f = plainContainer();
             setLe(f, pktav_layout::SIG_FILE_LEN_OFFSET, f.size() - 1, 4);
             return f;
         }},
        {"file length one too large",
         [] {
             Bytes f = plainContainer();
             setLe(f, pktav_layout::SIG_FILE_LEN_OFFSET, f.size() + 1, 4);
             return f;
         }},
        {"inner offset at the end",
         [] {
             Bytes f = plainContainer();
             // An offset equal to the file size leaves no byte for the inner record.
             setLe(f, pktav_layout::SIG_INNER_OFFSET_OFFSET, f.size(), 4);
             return f;
         }},
        {"inner offset past the end",
         [] {
             Bytes f = plainContainer();
             setLe(f, pktav_layout::SIG_INNER_OFFSET_OFFSET, 0xFFFFFFFF, 4);
             return f;
         }},
        {"no sections, record length 64, offset 70",
         [&] { return assemble(64, 0, Bytes(6, 0), inner, 70); }},
        {"sections but record length + 6 past the offset",
         [&] { return assemble(64, 1, {}, inner, 69); }},
        {"section count one too many",
         [] {
             Bytes f = plainContainer();
             // The container has three sections, so a fourth would have to be read where the inner
             // record begins.
             setLe(f, pktav_layout::SIG_SECTION_COUNT_OFFSET, 4, 2);
             return f;
         }},
        {"section count 65535",
         [] {
             Bytes f = plainContainer();
             setLe(f, pktav_layout::SIG_SECTION_COUNT_OFFSET, 0xFFFF, 2);
             return f;
         }},
        {"section length past the inner record",
         [&] {
             // The data starts at 64 + 6 = 70 and the inner record at 74. A claimed length of 5
             // would end at 75, one byte too far.
             return assemble(64, 1, section(3, {1, 2, 3, 4}, 5), inner);
         }},
        {"section length 0xFFFFFFFF",
         [&] { return assemble(64, 1, section(0, {'a'}, 0xFFFFFFFF), inner); }},
        {"section header cut by the inner record",
         [&] {
             // The first section ends at byte 74 and only two bytes follow before the inner
             // record, too few for a second 6-byte header.
             return assemble(64, 2, concatBytes({section(3, {1, 2, 3, 4}), {0, 0}}), inner);
         }},
    };
    for (const Damage& d : table) {
        const Bytes file = d.file();
        const PktavDecodeResult r = decodeDefault(file);
        // The layout text instead of the checksum text shows that the MD5 was accepted first.
        expectFailure(r, LANG.STRING_ERROR_DECODE_DATA, SIGNATURE_FAILURE, d.name);
        EXPECT_EQ(r.pktav_data, file) << d.name;
    }
}

TEST(DecoderSignatureRecord, SectionsReadBeforeAFailureAreReported) {
    const Bytes inner = innerRecord(sampleRecipe(), payloadOf(sampleRecipe()));
    // The first section is complete. The second claims 99 bytes but has one, so decoding fails
    // there.
    const Bytes file = assemble(
        64, 2, concatBytes({section(3, {0x78, 0x56, 0x34, 0x12}), section(0, {'a'}, 99)}), inner);
    const PktavDecodeResult r = decodeDefault(file);
    ASSERT_TRUE(r.pktav_ext);
    // The section bytes are read lowest first, so 78 56 34 12 gives 0x12345678. The name of the
    // broken section must not appear, not even in part.
    EXPECT_EQ(r.pktav_ext->fw_crc32, 0x12345678u);
    EXPECT_FALSE(r.pktav_ext->filename_full_original);
}

TEST(DecoderSectionTable, ReadsEachTypeSkipsUnknownLaterReplacesEarlier) {
    const Bytes inner = innerRecord(sampleRecipe(), payloadOf(sampleRecipe()));
    const Bytes table = concatBytes({
        section(0, {'o', 'l', 'd'}),
        section(77, {1, 2, 3}),                      // unknown type: skipped
        section(0, {'n', 0, 'e', 0xC3, 0xA9, 'w'}),  // NUL and non-ASCII dropped
        section(1, {9, 8, 7}),
        section(2, {0x01, 0x02}),                    // short: high bytes zero
        section(3, {0x11, 0x22, 0x33, 0x44, 0x55}),  // long: extra byte ignored
        section(4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}),
    });
    // The count must match the seven sections above, the skipped one included.
    const Bytes file = assemble(64, 7, table, inner);
    const PktavDecodeResult r = decodeDefault(file);
    expectDecoded(r);
    const PktavExt& ext = *r.pktav_ext;
    // The second name section wins over "old", and dropping the NUL and the two non-ASCII bytes
    // leaves "new".
    EXPECT_EQ(ext.filename_full_original, "new");
    EXPECT_EQ(ext.filemd5_full_original, (Bytes{9, 8, 7}));
    EXPECT_EQ(ext.aes_key_crcr32, 0x0201u);
    EXPECT_EQ(ext.fw_crc32, 0x44332211u);
    ASSERT_TRUE(ext.lz4_struct);
    // The four numbers are read in the order compressed length, uncompressed length, compressed
    // CRC, uncompressed CRC. The data is 13 bytes, so the last number has only its low byte and
    // still reads as 4.
    EXPECT_EQ(ext.lz4_struct->compressed_len, 1u);
    EXPECT_EQ(ext.lz4_struct->uncompressed_len, 2u);
    EXPECT_EQ(ext.lz4_struct->compressed_crc32, 3u);
    EXPECT_EQ(ext.lz4_struct->uncompressed_crc32, 4u);
    EXPECT_EQ(r.pktav_data, inner);
}

TEST(DecoderSectionTable, LayoutsThatStillFit) {
    const Bytes inner = innerRecord(sampleRecipe(), payloadOf(sampleRecipe()));
    struct Layout {
        const char* name;
        Bytes file;
    };
    // The table may end before the inner record: here a section ends at byte 74 and ten unused
    // bytes follow. The table starts where the record length says, and a section may consist of
    // its header alone.
    const std::vector<Layout> table = {
        {"no sections", assemble(64, 0, {}, inner)},
        {"gap after the last section",
         assemble(64, 1, concatBytes({section(3, {1, 2, 3, 4}), Bytes(10, 0xEE)}), inner)},
        {"record length above 64", assemble(70, 1, section(0, {'x'}), inner)},
        {"empty section", assemble(64, 1, section(0, {}), inner)},
    };
    for (const Layout& l : table) {
        const PktavDecodeResult r = decodeDefault(l.file);
        expectDecoded(r, l.name);
        EXPECT_EQ(r.pktav_data, inner) << l.name;
    }
}

TEST(DecoderSignatureRecord, WholeInputUpTo63BytesIsABareInnerRecord) {
    const Bytes file = plainContainer();
    // Even 63 bytes that begin with the right start bytes are one short of the 64-byte signature
    // record. As bare records they then fall below the 128-byte minimum.
    for (size_t size : {size_t{0}, size_t{1}, size_t{63}}) {
        const PktavDecodeResult r = decodeDefault(ByteView(file).first(size));
        expectFailure(r, LANG.STRING_ERROR_DECODE_SMALL, INNER_FAILURE);
        EXPECT_EQ(r.pktav_dict->version_app, std::nullopt);
    }
}

TEST(DecoderSignatureRecord, TruncatedContainersNeverDecode) {
    const Bytes file = writePktav([] {
        PktavImageRecipe s = sampleRecipe(300);
        s.compress = true;
        return s;
    }());
    // Starts at the first size that can hold a signature record and ends one byte short of the
    // full file. Only the error code is compared, not the text.
    for (size_t size = 64; size < file.size(); ++size) {
        const PktavDecodeResult r = decodeDefault(ByteView(file).first(size));
        EXPECT_EQ(r.error, Sign::ERROR_INVALID) << size;
    }
}

}  // namespace
}  // namespace tav::test

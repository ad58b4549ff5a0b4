// The signature record: start bytes, MD5, lengths and the section table.
#include <algorithm>

#include "sign.h"
#include "sign/digest.h"
#include "sign/field_reader.h"

namespace tav {

namespace {

using namespace pktav_layout;
using Sign = TAVProgSign;

// Stores one section's data in the field of ext that its type selects. A type that occurs twice
// overwrites the earlier value. Numeric sections may be short: data 01 02 03 reads as 0x00030201,
// because readU32 takes missing high bytes as zero.
void recordSection(PktavExt& ext, uint64_t type, ByteView data) {
    switch (type) {
        case Sign::PKTAV_SIGNATURE_SECTION_TYPE_FILENAME:
            ext.filename_full_original = asciiText(data);
            break;
        case Sign::PKTAV_SIGNATURE_SECTION_TYPE_FILEMD5:
            ext.filemd5_full_original = Bytes(data.begin(), data.end());
            break;
        case Sign::PKTAV_SIGNATURE_SECTION_TYPE_AES_CRC:
            ext.aes_key_crcr32 = readU32(data, 0);
            break;
        case Sign::PKTAV_SIGNATURE_SECTION_TYPE_FW_CRC32:
            ext.fw_crc32 = readU32(data, 0);
            break;
        case Sign::PKTAV_SIGNATURE_SECTION_TYPE_LZ4:
            ext.lz4_struct = PktavLz4Struct{
                readU32(data, 0 * LZ4_SECTION_FIELD_SIZE),
                readU32(data, 1 * LZ4_SECTION_FIELD_SIZE),
                readU32(data, 2 * LZ4_SECTION_FIELD_SIZE),
                readU32(data, 3 * LZ4_SECTION_FIELD_SIZE),
            };
            break;
        default:  // later format versions may add types; they are skipped
            break;
    }
}

// The size test must come first: it keeps the comparison inside the view and guarantees the fixed
// fields, which end at byte 42, for the reads that follow.
bool hasSignatureRecord(ByteView data) {
    return data.size() >= Sign::PKTAV_SIGNATURE_LEGHT &&
           std::equal(Sign::PKTAV_SIGNATURE_START.begin(), Sign::PKTAV_SIGNATURE_START.end(),
                      data.begin() + SIG_START_OFFSET);
}

// Needs at least 30 bytes, which hasSignatureRecord has established. The digest runs from byte 30
// to the end of the data, so it covers the lengths, the section table and the inner record.
bool md5Matches(ByteView data) {
    const Md5Digest digest = pktavMd5(data.subspan(SIG_MD5_COVERED_FROM));
    return std::equal(digest.begin(), digest.end(), data.begin() + SIG_MD5_OFFSET);
}

// Walks the section table; false when a section does not fit before the
// inner record. Positions are 64-bit so that no length can wrap them.
bool readSections(ByteView data, uint64_t first, uint64_t count, uint64_t inner_offset,
                  PktavExt& ext) {
    uint64_t pos = first;
    for (uint64_t i = 0; i < count; ++i) {
        // With first at 64, a ten-byte name has its head at 64 to 69 and its data at 70 to 79, so
        // the next head starts at 80.
        if (pos + SECTION_HEAD_SIZE > inner_offset) {
            return false;
        }
        const uint64_t type = readLittleEndian(data, pos, SECTION_TYPE_SIZE);
        const uint64_t length = readLittleEndian(data, pos + SECTION_TYPE_SIZE, SECTION_LEN_SIZE);
        pos += SECTION_HEAD_SIZE;
        // Tested before subspan, whose behaviour is undefined for a range outside the view.
        if (pos + length > inner_offset) {
            return false;
        }
        recordSection(ext, type, data.subspan(pos, length));
        pos += length;
    }
    return true;
}

}  // namespace

PktavDecodeResult TAVProgSignDecoder::_decoder_pktav_ext(ByteView data,
                                                         const TAVProgMessageLanguage& lang) {
    PktavDecodeResult result{ERROR_OK, std::string(), std::nullopt, PktavExt{}, std::nullopt};
    // A failure hands back the whole input as pktav_data; sections recorded before it stay in
    // pktav_ext.
    const auto fail = [&](const std::string& text) {
        result.error = ERROR_INVALID;
        result.error_str = text;
        result.pktav_data = Bytes(data.begin(), data.end());
        return result;
    };
    // Missing start bytes are no error: the result stays ERROR_OK with no section recorded.
    if (!hasSignatureRecord(data)) {
        result.pktav_data = Bytes(data.begin(), data.end());  // a bare inner record
        return result;
    }
    if (!md5Matches(data)) {
        return fail(lang.STRING_ERROR_DECODE_CRC);
    }
    const uint64_t record_len = readLittleEndian(data, SIG_RECORD_LEN_OFFSET, U16_SIZE);
    const uint64_t section_count = readLittleEndian(data, SIG_SECTION_COUNT_OFFSET, U16_SIZE);
    const uint64_t inner_offset = readU32(data, SIG_INNER_OFFSET_OFFSET);
    const uint64_t file_len = readU32(data, SIG_FILE_LEN_OFFSET);
    // A strict bound on inner_offset leaves the inner record at least one byte and keeps the later
    // subspan in range.
    if (file_len != data.size() || inner_offset >= file_len) {
        return fail(lang.STRING_ERROR_DECODE_DATA);
    }
    // With sections, at least one head must fit: record_len 64 needs inner_offset 70 or more.
    // Without any, the inner record must follow the fixed part directly.
    const bool table_fits = section_count > 0 ? record_len + SECTION_HEAD_SIZE <= inner_offset
                                              : record_len == inner_offset;
    if (!table_fits ||
        !readSections(data, record_len, section_count, inner_offset, *result.pktav_ext)) {
        return fail(lang.STRING_ERROR_DECODE_DATA);
    }
    const ByteView inner = data.subspan(inner_offset);
    result.pktav_data = Bytes(inner.begin(), inner.end());
    return result;
}

}  // namespace tav

// The inner record: image header, AES-CTR segment and payload.
#include <filesystem>
#include <system_error>

#include "sign.h"
#include "sign/digest.h"
#include "sign/field_reader.h"

namespace tav {

namespace {

using namespace pktav_layout;
using Sign = TAVProgSign;

// Header fields that need no lookup, in the order the record lists them.
void readHeaderFields(ByteView header, PktavDict& dict) {
    dict.version_app = readU32(header, HDR_VERSION_APP_OFFSET);
    dict.se_version = readU32(header, HDR_SE_VERSION_OFFSET);
    dict.base_addr = readU32(header, HDR_BASE_ADDR_OFFSET);
    dict.size = readU32(header, HDR_SIZE_OFFSET);
    dict.timestamp = readLittleEndian(header, HDR_TIMESTAMP_OFFSET, HDR_TIMESTAMP_SIZE);
    dict.filename = asciiText(header.subspan(HDR_FILENAME_OFFSET, HDR_FILENAME_SIZE));
    dict.type = header[HDR_TYPE_OFFSET];
    dict.type_name = Sign::pktavTypeName(*dict.type);
    dict.obj = header[HDR_OBJ_OFFSET];
    dict.obj_name = Sign::pktavObjFormatName(*dict.obj);
}

// The catalogue names of an already mapped chip and family.
void nameChip(int chip, int family, PktavDict& dict) {
    const std::string unknown(Sign::PKTAV_UNKNOWN_NAME);
    dict.chip = chip;
    dict.family = family;
    dict.chip_name = Sign::chipNameOf(family, chip).value_or(unknown);
    dict.family_name = Sign::familyNameOf(family).value_or(unknown);
}

// Both segment CRCs: the copy of the header CRC and the CRC over the
// segment's tail and the payload.
bool segmentMatches(ByteView area, uint32_t header_crc) {
    return readU32(area, SEG_HEADER_CRC_OFFSET) == header_crc &&
           readU32(area, SEG_CRC_OFFSET) == pktavCrc32(area.subspan(SEG_CRC_COVERED_FROM));
}

// The outcome of a step that may fail with a catalogue text.
struct StepOutcome {
    std::optional<std::string> failure;
};

// Decrypts the segment and payload with the key profile named in the mode.
StepOutcome decryptArea(ByteView area, const PktavDecoderMode& mode,
                        const TAVProgMessageLanguage& lang, Bytes& plain) {
    if (!mode.profile) {
        return {lang.STRING_ERROR_FILE_PROFILE_NONE};
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*mode.profile, ec)) {
        return {formatMessage(lang.STRING_ERROR_FILE_FAILED_EXISTS, *mode.profile)};
    }
    const std::optional<KeyProfile> profile = Sign::loadKeyProfile(*mode.profile);
    std::optional<Bytes> decrypted;
    if (profile) {
        decrypted = Sign::aesCtrCrypt(profile->key, profile->iv, area);
    }
    if (!decrypted) {
        return {formatMessage(lang.STRING_ERROR_FILE_FAILED_PARSE, *mode.profile)};
    }
    plain = std::move(*decrypted);
    return {};
}

// Replaces a compressed payload (LZ4 prefix and stored block) by the image.
StepOutcome decompressPayload(Bytes& payload, const TAVProgMessageLanguage& lang) {
    if (payload.size() < LZ4P_MIN_SIZE) {
        return {lang.STRING_ERROR_EXTRACT_HEADER};
    }
    const uint32_t compressed_len = readU32(payload, LZ4P_COMPRESSED_LEN_OFFSET);
    const uint32_t image_crc = readU32(payload, LZ4P_IMAGE_CRC_OFFSET);
    const uint64_t next = readLittleEndian(payload, LZ4P_NEXT_OFFSET, 1);
    const ByteView stored =
        payload.size() > LZ4P_SIZE ? ByteView(payload).subspan(LZ4P_SIZE) : ByteView();
    if (next != 0 || compressed_len > stored.size()) {
        return {lang.STRING_ERROR_EXTRACT_HEADER};
    }
    const Bytes frame = Sign::_lz4_create_file(stored.first(compressed_len));
    Lz4FrameContent image = Sign::lz4DecodeFrame(frame, Sign::PKTAV_MAX_IMAGE_SIZE);
    // liblz4 reports a corrupt block as an error code; it becomes this
    // container's failure instead of travelling further up.
    if (!image.data) {
        return {formatMessage(lang.STRING_ERROR_EXTRACT_DATA, image.error)};
    }
    if (pktavCrc32(*image.data) != image_crc) {
        return {lang.STRING_ERROR_DECODE_CRC};
    }
    payload = std::move(*image.data);
    return {};
}

}  // namespace

PktavDecodeResult TAVProgSignDecoder::_decoder_pktav(ByteView data, const PktavDecoderMode& mode,
                                                     const TAVProgMessageLanguage& lang) {
    PktavDecodeResult result{ERROR_OK, std::string(), PktavDict{}, std::nullopt, std::nullopt};
    PktavDict& dict = *result.pktav_dict;
    const auto fail = [&](const std::string& text) {
        result.error = ERROR_INVALID;
        result.error_str = text;
        return result;
    };
    if (data.size() < Sign::PKTAV_INNER_MIN_SIZE) {
        return fail(lang.STRING_ERROR_DECODE_SMALL);
    }
    const ByteView header = data.first(Sign::PKTAV_HEADER_SIZE);
    const uint32_t header_crc = readU32(header, HDR_CRC_OFFSET);
    if (pktavCrc32(header.subspan(HDR_CRC_COVERED_FROM)) != header_crc) {
        return fail(lang.STRING_ERROR_DECODE_CRC);
    }
    readHeaderFields(header, dict);

    const auto [chip, family] =
        Sign::old_chip_family(header[HDR_CHIP_OFFSET], header[HDR_FAMILY_OFFSET]);
    if (chip == Sign::CHIP_UNKNOWN || family == Sign::FAMILY_UNKNOWN) {
        return fail(lang.STRING_ERROR_CHIP_DECODE_INT);
    }
    nameChip(chip, family, dict);

    // Without the key an encrypted record cannot be checked past its header.
    ByteView area = data.subspan(Sign::PKTAV_HEADER_SIZE);
    Bytes plain;
    bool check_area = true;
    if ((*dict.obj & Sign::PKTAV_OBJ_FORMAT_AES_CTR) != 0) {
        if (mode.extract) {
            const StepOutcome decrypted = decryptArea(area, mode, lang, plain);
            if (decrypted.failure) {
                return fail(*decrypted.failure);
            }
            area = plain;
        } else {
            check_area = false;
        }
    }
    const ByteView payload = area.subspan(Sign::PKTAV_HEADER_AES_CTR_SIZE);
    dict.bin_data = Bytes(payload.begin(), payload.end());
    if (check_area && !segmentMatches(area, header_crc)) {
        return fail(lang.STRING_ERROR_DECODE_CRC);
    }

    if (mode.extract && (*dict.obj & Sign::PKTAV_OBJ_FORMAT_LZ4) != 0) {
        const StepOutcome unpacked = decompressPayload(*dict.bin_data, lang);
        if (unpacked.failure) {
            return fail(*unpacked.failure);
        }
    }
    return result;
}

}  // namespace tav

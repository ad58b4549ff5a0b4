/*
 * Builds a container in memory from the inside out. The recipe's image becomes a padded and
 * optionally compressed payload, innerRecord sets the header and segment before it and encrypts,
 * and signatureWrapped puts the signature record and sections in front. The order is forced by the
 * checksums, because each one is taken over bytes that must already be final: header CRC, its copy
 * in the segment, segment CRC, then encryption, then the MD5. The functions share no state, and a
 * failed compression or encryption reaches the caller as nullopt.
 */
#include "sign/writer.h"

#include <lz4frame.h>
#include <lz4hc.h>

#include <algorithm>

#include "sign/aes_ctr.h"
#include "sign/decoder.h"
#include "sign/lz4_frame.h"

namespace tav {

namespace {

using namespace pktav_layout;
using Format = TAVProgSignFormat;

constexpr uint8_t STRUCTURE_FIELD_SIZE = 1;

void append(Bytes& out, ByteView data) {
    out.insert(out.end(), data.begin(), data.end());
}

Bytes littleEndian(uint64_t value, size_t size) {
    Bytes out(size);
    putLe(out, 0, value, size);
    return out;
}

// Names are stored in ASCII: other bytes are dropped, not replaced.
std::string asciiOnly(const std::string& text) {
    std::string out;
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // a plain comparison with 0x80.
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return out;
}

}  // namespace

void putLe(Bytes& buffer, size_t offset, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // The lowest byte goes first, so 0x1234 with size 2 is stored as 34 12, and value bits
        // beyond size bytes are dropped. The buffer must already reach offset + size, since at()
        // throws instead of growing it. Size may not exceed 8, the width of value.
        buffer.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

Bytes padToBlock(Bytes data) {
    const size_t block = Format::BLOCK_SIZE;
    // Rounds up to the next multiple: 17 bytes give (17 + 15) / 16 * 16 = 32, while 16 bytes stay
    // 16 and empty data stays empty.
    data.resize((data.size() + block - 1) / block * block, 0);
    return data;
}

std::optional<Bytes> TAVProgSignWriter::lz4Block(ByteView image) {
    // One 4 MB block holds the whole image only below that size; an empty
    // image gives a frame without any block.
    if (image.empty() || image.size() >= TAVProgSignDecoder::PKTAV_MAX_IMAGE_SIZE) {
        return std::nullopt;
    }
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.blockSizeID = LZ4F_max4MB;
    preferences.frameInfo.blockMode = LZ4F_blockIndependent;
    preferences.frameInfo.contentSize = image.size();
    preferences.compressionLevel = LZ4HC_CLEVEL_MAX;
    // The buffer has the worst-case size for this input and is cut to the real length once the
    // compressor has reported it.
    Bytes frame(LZ4F_compressFrameBound(image.size(), &preferences));
    const size_t length =
        LZ4F_compressFrame(frame.data(), frame.size(), image.data(), image.size(), &preferences);
    // The compressor returns errors through the same size_t as the length, so this test must come
    // before the value is used as a size.
    if (LZ4F_isError(length)) {
        return std::nullopt;
    }
    frame.resize(length);
    // A block the compressor stored uncompressed fails the extraction.
    return TAVProgSignLz4::_lz4_extract_pack_date(frame);
}

Bytes TAVProgSignWriter::lz4Payload(ByteView block, uint32_t image_len, uint32_t image_crc,
                                    uint8_t next) {
    Bytes payload(LZ4P_SIZE);
    // The length is that of the block before padding. A reader needs it to tell where the block
    // ends and the zero fill begins.
    putLe(payload, LZ4P_COMPRESSED_LEN_OFFSET, block.size(), U32_SIZE);
    putLe(payload, LZ4P_UNCOMPRESSED_LEN_OFFSET, image_len, U32_SIZE);
    putLe(payload, LZ4P_IMAGE_CRC_OFFSET, image_crc, U32_SIZE);
    payload[LZ4P_NEXT_OFFSET] = next;
    append(payload, block);
    return padToBlock(std::move(payload));
}

std::optional<Bytes> TAVProgSignWriter::payloadOf(const PktavImageRecipe& recipe) {
    if (!recipe.compress) {
        return padToBlock(recipe.image);
    }
    const std::optional<Bytes> block = lz4Block(recipe.image);
    if (!block) {
        return std::nullopt;
    }
    // The cast cannot lose bits, since lz4Block has already refused larger images. Length and CRC
    // describe the uncompressed image without padding.
    return lz4Payload(*block, static_cast<uint32_t>(recipe.image.size()), pktavCrc32(recipe.image));
}

uint8_t TAVProgSignWriter::objFormatOf(const PktavImageRecipe& recipe) {
    return static_cast<uint8_t>(Format::PKTAV_OBJ_FORMAT_BIN |
                                (recipe.encrypt ? Format::PKTAV_OBJ_FORMAT_AES_CTR : 0) |
                                (recipe.compress ? Format::PKTAV_OBJ_FORMAT_LZ4 : 0));
}

Bytes TAVProgSignWriter::imageHeader(const PktavImageRecipe& recipe, uint32_t payload_size) {
    Bytes header(Format::PKTAV_HEADER_SIZE, 0);
    putLe(header, HDR_BASE_ADDR_OFFSET, recipe.base_addr, U32_SIZE);
    // This is the length of the padded payload as stored, so for a compressed image it is not the
    // image's own length.
    putLe(header, HDR_SIZE_OFFSET, payload_size, U32_SIZE);
    putLe(header, HDR_TIMESTAMP_OFFSET, recipe.timestamp, HDR_TIMESTAMP_SIZE);
    // Cut to leave room for the NUL that always ends the field.
    const std::string name = asciiOnly(recipe.filename).substr(0, Format::PROGRAMMER_MAX_FNAME);
    std::copy(name.begin(), name.end(), header.begin() + HDR_FILENAME_OFFSET);
    putLe(header, HDR_FORMAT_VERSION_OFFSET, recipe.format_version, STRUCTURE_FIELD_SIZE);
    header[HDR_TYPE_OFFSET] = recipe.type;
    header[HDR_OBJ_OFFSET] = objFormatOf(recipe);
    putLe(header, HDR_VERSION_APP_OFFSET, recipe.version_app, U32_SIZE);
    header[HDR_CHIP_OFFSET] = recipe.chip;
    header[HDR_FAMILY_OFFSET] = recipe.family;
    putLe(header, HDR_SE_VERSION_OFFSET, recipe.se_version, U32_SIZE);
    // Comes last because it covers the header bytes from HDR_CRC_COVERED_FROM to the end; a field
    // in that range set afterwards would not match it.
    putLe(header, HDR_CRC_OFFSET, pktavCrc32(ByteView(header).subspan(HDR_CRC_COVERED_FROM)),
          U32_SIZE);
    return header;
}

std::optional<Bytes> TAVProgSignWriter::innerRecord(const PktavImageRecipe& recipe,
                                                    ByteView payload) {
    Bytes inner = imageHeader(recipe, static_cast<uint32_t>(payload.size()));
    Bytes area(Format::PKTAV_HEADER_AES_CTR_SIZE, 0);
    // The segment repeats the header's CRC, which ties the two together: a changed header no
    // longer agrees with the copy.
    std::copy_n(inner.begin() + HDR_CRC_OFFSET, U32_SIZE, area.begin() + SEG_HEADER_CRC_OFFSET);
    // An ID longer than the field is cut, and a shorter one leaves the remaining bytes zero.
    std::copy_n(recipe.product_id.begin(), std::min(recipe.product_id.size(), SEG_PRODUCT_ID_SIZE),
                area.begin() + SEG_PRODUCT_ID_OFFSET);
    append(area, payload);
    // Taken once the payload is in place and before encryption, so it is a checksum of the plain
    // bytes and can be compared after decryption.
    putLe(area, SEG_CRC_OFFSET, pktavCrc32(ByteView(area).subspan(SEG_CRC_COVERED_FROM)), U32_SIZE);
    if (recipe.encrypt) {
        // The cipher runs over the segment and payload as one stream starting at the segment. The
        // header is not part of it and stays readable without a key.
        std::optional<Bytes> encrypted =
            TAVProgSignAesCtr::aesCtrCrypt(recipe.encrypt->key, recipe.encrypt->iv, area);
        if (!encrypted) {
            return std::nullopt;
        }
        area = std::move(*encrypted);
    }
    append(inner, area);
    return inner;
}

void TAVProgSignWriter::resealInnerRecord(Bytes& inner) {
    const size_t header_size = Format::PKTAV_HEADER_SIZE;
    // The length is given explicitly because the buffer goes on past the header here, whereas in
    // imageHeader it ends with it. The buffer must hold at least a header and a segment.
    putLe(inner, HDR_CRC_OFFSET,
          pktavCrc32(
              ByteView(inner).subspan(HDR_CRC_COVERED_FROM, header_size - HDR_CRC_COVERED_FROM)),
          U32_SIZE);
    // Follows the same order as innerRecord: the new header CRC has to exist before it is copied.
    std::copy_n(inner.begin() + HDR_CRC_OFFSET, U32_SIZE,
                inner.begin() + header_size + SEG_HEADER_CRC_OFFSET);
    putLe(inner, header_size + SEG_CRC_OFFSET,
          pktavCrc32(ByteView(inner).subspan(header_size + SEG_CRC_COVERED_FROM)), U32_SIZE);
}

std::vector<PktavSection> TAVProgSignWriter::standardSections(const PktavImageRecipe& recipe,
                                                              ByteView payload) {
    std::vector<PktavSection> sections;
    if (recipe.compress) {
        // The figures come from the payload's own prefix, so the section
        // describes exactly the block that was stored.
        const uint64_t block_len = tav_costruct_int(payload, U32_SIZE);
        // Cuts the prefix and the padding off, so the CRC below covers the block alone. A
        // compressed recipe therefore needs a payload that starts with the full LZ4 prefix, as
        // payloadOf returns it.
        const ByteView block =
            payload.subspan(LZ4P_SIZE, std::min<uint64_t>(block_len, payload.size() - LZ4P_SIZE));
        // The four numbers are written in the order of the PktavLz4Struct fields: both lengths,
        // then both CRCs.
        Bytes data = littleEndian(block_len, U32_SIZE);
        append(data, littleEndian(recipe.image.size(), U32_SIZE));
        append(data, littleEndian(pktavCrc32(block), U32_SIZE));
        append(data, littleEndian(pktavCrc32(recipe.image), U32_SIZE));
        sections.push_back({Format::PKTAV_SIGNATURE_SECTION_TYPE_LZ4, std::move(data)});
    }
    if (recipe.encrypt) {
        // The section holds the CRC-32 of the key followed by the IV, not the key itself.
        Bytes key_iv = recipe.encrypt->key;
        append(key_iv, recipe.encrypt->iv);
        sections.push_back({Format::PKTAV_SIGNATURE_SECTION_TYPE_AES_CRC,
                            littleEndian(pktavCrc32(key_iv), U32_SIZE)});
    }
    // Covers the whole plain payload, including padding and, when compressed, the LZ4 prefix.
    sections.push_back({Format::PKTAV_SIGNATURE_SECTION_TYPE_FW_CRC32,
                        littleEndian(pktavCrc32(payload), U32_SIZE)});
    // The name is stored in full here, while the image header keeps a shortened one.
    const std::string name = asciiOnly(recipe.filename);
    sections.push_back(
        {Format::PKTAV_SIGNATURE_SECTION_TYPE_FILENAME, Bytes(name.begin(), name.end())});
    const Md5Digest md5 = recipe.file_md5.value_or(pktavMd5(recipe.image));
    sections.push_back(
        {Format::PKTAV_SIGNATURE_SECTION_TYPE_FILEMD5, Bytes(md5.begin(), md5.end())});
    return sections;
}

Bytes TAVProgSignWriter::signatureWrapped(ByteView inner,
                                          const std::vector<PktavSection>& sections) {
    Bytes file(Format::PKTAV_SIGNATURE_LEGHT, 0);
    std::copy(Format::PKTAV_SIGNATURE_START.begin(), Format::PKTAV_SIGNATURE_START.end(),
              file.begin() + SIG_START_OFFSET);
    putLe(file, SIG_RECORD_LEN_OFFSET, Format::PKTAV_SIGNATURE_LEGHT, U16_SIZE);
    putLe(file, SIG_SECTION_COUNT_OFFSET, sections.size(), U16_SIZE);
    for (const PktavSection& section : sections) {
        append(file, littleEndian(section.type, SECTION_TYPE_SIZE));
        append(file, littleEndian(section.data.size(), SECTION_LEN_SIZE));
        append(file, section.data);
    }
    // Offset and file length are known only as the file grows: the offset is the size after the
    // last section, the length the size after the inner record.
    putLe(file, SIG_INNER_OFFSET_OFFSET, file.size(), U32_SIZE);
    append(file, inner);
    putLe(file, SIG_FILE_LEN_OFFSET, file.size(), U32_SIZE);
    // Must stay the last step, since any later change to the covered bytes would invalidate the
    // digest.
    sealMd5(file);
    return file;
}

void TAVProgSignWriter::sealMd5(Bytes& file) {
    const Md5Digest digest = pktavMd5(ByteView(file).subspan(SIG_MD5_COVERED_FROM));
    std::copy(digest.begin(), digest.end(), file.begin() + SIG_MD5_OFFSET);
}

std::optional<Bytes> TAVProgSignWriter::writePktav(const PktavImageRecipe& recipe,
                                                   bool with_signature) {
    const std::optional<Bytes> payload = payloadOf(recipe);
    if (!payload) {
        return std::nullopt;
    }
    std::optional<Bytes> inner = innerRecord(recipe, *payload);
    // Without a signature the inner record is the whole container; a failed encryption leaves here
    // too, as nullopt.
    if (!inner || !with_signature) {
        return inner;
    }
    // The sections are computed from the plain payload, although the inner record may already be
    // encrypted.
    return signatureWrapped(*inner, standardSections(recipe, *payload));
}

}  // namespace tav

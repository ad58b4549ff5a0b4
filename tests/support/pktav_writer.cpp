/*
 * Assembles a container from a PktavImageRecipe as a chain of byte buffers. The image becomes a
 * padded payload, the payload gains a segment and a header to form the inner record, and
 * signatureWrapped puts the signature record and sections in front. Each layer stores checksums or
 * sizes of bytes already laid down, so the steps only work in the order writePktav calls them.
 * Functions share no state: each returns a new buffer, apart from putLe, resealInnerRecord,
 * sealMd5 and append, which change the one they are given.
 */
#include "pktav_writer.h"

#include <lz4hc.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "sign.h"

namespace tav::test {

namespace {

constexpr size_t BLOCK = 16;
constexpr size_t FILENAME_KEEP = 31;
constexpr size_t LZ4_PREFIX = 13;
constexpr uint8_t OBJ_BIN = 1;
constexpr uint8_t OBJ_AES = 2;
constexpr uint8_t OBJ_LZ4 = 4;
constexpr uint8_t START_BYTES[14] = {'.',  'p',  'k',  't',  'a',  'v',  0x86,
                                     0xCA, 0xD5, 0x22, 0xC5, 0x0C, 0x44, 0x94};

std::string asciiOnly(const std::string& text) {
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return out;
}

void append(Bytes& out, ByteView data) {
    out.insert(out.end(), data.begin(), data.end());
}

Bytes le(uint64_t value, size_t size) {
    Bytes out(size);
    putLe(out, 0, value, size);
    return out;
}

Bytes md5Of(ByteView data) {
    // The buffer starts at the largest digest size and is cut to the length EVP_Digest reports, 16
    // bytes for MD5.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    digest.resize(length);
    return digest;
}

}  // namespace

uint32_t crc32Of(ByteView data) {
    // crc32_z takes a size_t length, so the size needs no narrowing.
    return static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
}

// Stores the low size bytes of value, least significant first: 0x1234 with size 2 gives 34 12. The
// buffer must already reach offset + size, since at() throws instead of growing it. Keep size at 8
// or less, as a wider shift of a 64-bit value is undefined.
void putLe(Bytes& buffer, size_t offset, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        buffer.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

Bytes padTo16(Bytes data) {
    // Rounds up to whole blocks: 17 bytes become (17 + 15) / 16 * 16 = 32, while 16 stay 16 and an
    // empty buffer stays empty.
    data.resize((data.size() + BLOCK - 1) / BLOCK * BLOCK, 0);
    return data;
}

Bytes lz4Block(ByteView image) {
    Bytes block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(image.size()))));
    // liblz4 needs a real source pointer even for an empty image.
    const char* source = image.empty() ? "" : reinterpret_cast<const char*>(image.data());
    // The block has the worst-case size from LZ4_compressBound, so even an image that grows under
    // compression fits; the resize below drops the unused tail.
    const int length = LZ4_compress_HC(source, reinterpret_cast<char*>(block.data()),
                                       static_cast<int>(image.size()),
                                       static_cast<int>(block.size()), LZ4HC_CLEVEL_MAX);
    if (length <= 0) {
        throw std::runtime_error("LZ4 compression failed");
    }
    block.resize(static_cast<size_t>(length));
    return block;
}

Bytes lz4Payload(ByteView block, uint32_t image_len, uint32_t image_crc, uint8_t next) {
    Bytes payload(LZ4_PREFIX);
    // Block length, image length and image CRC fill bytes 0 to 11, and next is byte 12. The stored
    // block length excludes the padding, so a reader can tell where the block ends: a 20-byte
    // block makes 33 bytes, padded to 48.
    putLe(payload, 0, block.size(), 4);
    putLe(payload, 4, image_len, 4);
    putLe(payload, 8, image_crc, 4);
    payload[12] = next;
    append(payload, block);
    return padTo16(std::move(payload));
}

Bytes payloadOf(const PktavImageRecipe& recipe) {
    if (!recipe.compress) {
        return padTo16(recipe.image);
    }
    return lz4Payload(lz4Block(recipe.image), static_cast<uint32_t>(recipe.image.size()),
                      crc32Of(recipe.image));
}

uint8_t objFormatOf(const PktavImageRecipe& recipe) {
    // The bits add up: a plain image gives 1, a compressed one 5, and one both compressed and
    // encrypted 7.
    return OBJ_BIN | (recipe.encrypt ? OBJ_AES : 0) | (recipe.compress ? OBJ_LZ4 : 0);
}

Bytes imageHeader(const PktavImageRecipe& recipe, uint32_t payload_size) {
    Bytes header(HEADER_SIZE, 0);
    putLe(header, 4, recipe.base_addr, 4);
    putLe(header, 8, payload_size, 4);
    putLe(header, 12, recipe.timestamp, 8);
    // Non-ASCII bytes go before the cut, so the 31 kept are all ASCII, and the 32-byte field keeps
    // at least one NUL at its end.
    const std::string name = asciiOnly(recipe.filename).substr(0, FILENAME_KEEP);
    std::copy(name.begin(), name.end(), header.begin() + 20);  // NUL-filled to 32
    header[52] = recipe.format_version;
    header[53] = recipe.type;
    header[54] = objFormatOf(recipe);
    putLe(header, 55, recipe.version_app, 4);
    header[HEADER_CHIP_AT] = recipe.chip;
    header[HEADER_FAMILY_AT] = recipe.family;
    putLe(header, 61, recipe.se_version, 4);
    // Written last because it covers bytes 4 to 79, every field set above.
    putLe(header, 0, crc32Of(ByteView(header).subspan(4)), 4);
    return header;
}

Bytes innerRecord(const PktavImageRecipe& recipe, ByteView payload) {
    Bytes inner = imageHeader(recipe, static_cast<uint32_t>(payload.size()));
    Bytes area(SEGMENT_SIZE, 0);
    // The segment repeats the header's CRC, which ties the two together; a changed header
    // therefore needs resealInnerRecord.
    std::copy(inner.begin(), inner.begin() + 4, area.begin() + 4);
    std::copy_n(recipe.product_id.begin(), std::min<size_t>(recipe.product_id.size(), 16),
                area.begin() + 8);
    append(area, payload);
    // Covers the rest of the segment and the whole padded payload. It is taken before encryption,
    // so it can only be checked on decrypted bytes. The header stays outside the area and is never
    // encrypted.
    putLe(area, 0, crc32Of(ByteView(area).subspan(4)), 4);
    if (recipe.encrypt) {
        area = *TAVProgSign::aesCtrCrypt(recipe.encrypt->key, recipe.encrypt->iv, area);
    }
    append(inner, area);
    return inner;
}

void resealInnerRecord(Bytes& inner) {
    // The order is fixed: the header CRC is copied into the segment at byte 84, and the segment
    // CRC at byte 80 covers that copy. On an encrypted record this would write plain values into
    // ciphertext.
    putLe(inner, 0, crc32Of(ByteView(inner).subspan(4, HEADER_SIZE - 4)), 4);
    std::copy(inner.begin(), inner.begin() + 4, inner.begin() + HEADER_SIZE + 4);
    putLe(inner, HEADER_SIZE, crc32Of(ByteView(inner).subspan(HEADER_SIZE + 4)), 4);
}

std::vector<PktavSection> standardSections(const PktavImageRecipe& recipe, ByteView payload) {
    std::vector<PktavSection> sections;
    if (recipe.compress) {
        // Compresses the image again to describe the block on its own, without prefix or padding.
        // The figures match the payload only if that was made from the same image by lz4Block.
        const Bytes block = lz4Block(recipe.image);
        Bytes data = le(block.size(), 4);
        append(data, le(recipe.image.size(), 4));
        append(data, le(crc32Of(block), 4));
        append(data, le(crc32Of(recipe.image), 4));
        sections.push_back({SECTION_LZ4, data});
    }
    if (recipe.encrypt) {
        // One CRC over the key followed directly by the IV.
        Bytes key_iv = recipe.encrypt->key;
        append(key_iv, recipe.encrypt->iv);
        sections.push_back({SECTION_AES_CRC, le(crc32Of(key_iv), 4)});
    }
    // Taken over the payload as passed in: padded, with any LZ4 prefix, and not encrypted.
    sections.push_back({SECTION_FW_CRC32, le(crc32Of(payload), 4)});
    // Unlike the header's copy, this name is not cut to 31 characters.
    const std::string name = asciiOnly(recipe.filename);
    sections.push_back({SECTION_FILENAME, Bytes(name.begin(), name.end())});
    sections.push_back({SECTION_FILEMD5, md5Of(recipe.image)});
    return sections;
}

Bytes signatureWrapped(ByteView inner, const std::vector<PktavSection>& sections) {
    Bytes file(SIG_FIXED_SIZE, 0);
    std::copy(std::begin(START_BYTES), std::end(START_BYTES), file.begin());
    putLe(file, SIG_RECORD_LEN_AT, SIG_FIXED_SIZE, 2);
    putLe(file, SIG_SECTION_COUNT_AT, sections.size(), 2);
    for (const PktavSection& section : sections) {
        // Each section is a 2-byte type, a 4-byte length and its data. A section with 4 data bytes
        // takes 10, so alone it moves the inner record from offset 64 to 74.
        append(file, le(section.type, 2));
        append(file, le(section.data.size(), 4));
        append(file, section.data);
    }
    putLe(file, SIG_INNER_OFFSET_AT, file.size(), 4);
    append(file, inner);
    // The total length is known only once the inner record is in place, and the MD5 covers this
    // field, so sealing comes last.
    putLe(file, SIG_FILE_LEN_AT, file.size(), 4);
    sealMd5(file);
    return file;
}

void sealMd5(Bytes& file) {
    // The digest fills bytes 14 to 29, just before the range it covers, so it never hashes itself.
    // The start bytes are not covered either.
    const Bytes digest = md5Of(ByteView(file).subspan(30));
    std::copy(digest.begin(), digest.end(), file.begin() + 14);
}

Bytes writePktav(const PktavImageRecipe& recipe, bool with_signature) {
    const Bytes payload = payloadOf(recipe);
    Bytes inner = innerRecord(recipe, payload);
    if (!with_signature) {
        return inner;
    }
    // The sections get the same unencrypted payload that went into the inner record, even when the
    // recipe encrypts.
    return signatureWrapped(inner, standardSections(recipe, payload));
}

std::string keyProfileJson(const PktavKey& key) {
    const auto hex = [](const Bytes& bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (const uint8_t b : bytes) {
            // High half first, always two digits a byte: 0x0A becomes "0a".
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
        return text;
    };
    return R"({"name": "test", "key": ")" + hex(key.key) + R"(", "iv": ")" + hex(key.iv) + "\"}";
}

}  // namespace tav::test

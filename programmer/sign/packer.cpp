/*
 * Builds a complete signed container from a pack request. The image is first trimmed if it is
 * bound for flash, then checked against the request's rules, and only then compressed or padded
 * into a payload. The recipe and that one payload go to the writer, which makes the inner record
 * and wraps it with the signature and sections. A step that fails ends the work with a message for
 * the user instead of a container. The key pair helpers build and split the fixed layout that a
 * key image uses.
 */
#include "sign/packer.h"

#include <algorithm>

#include "sign/catalogue.h"
#include "sign/decoder.h"
#include "sign/format.h"
#include "sign/lz4_frame.h"
#include "sign/writer.h"

namespace tav {

namespace {

using Format = TAVProgSignFormat;
constexpr uint8_t ERASED = 0xFF;
constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;

bool knownType(int type) {
    return std::any_of(Format::PKTAV_TYPE_NAMES.begin(), Format::PKTAV_TYPE_NAMES.end(),
                       [type](const PktavCodeName& entry) { return entry.code == type; });
}

std::string typeName(int type) {
    return Format::pktavTypeName(type);
}

// The first rule the request breaks, before anything is compressed.
std::optional<std::string> requestFault(const PktavPackRequest& request, size_t image_size) {
    using Packer = TAVProgSignPacker;
    // Checked first, since the later rules depend on the type and pack narrows it to eight bits.
    if (!knownType(request.type)) {
        return "unknown image type " + std::to_string(request.type);
    }
    // CHIP_OLD is refused even if the catalogue has a name for it.
    if (request.chip == TAVProgSignCatalogue::CHIP_OLD ||
        !TAVProgSignCatalogue::chipNameOf(request.family, request.chip)) {
        return "unknown chip: family " + std::to_string(request.family) + ", chip " +
               std::to_string(request.chip);
    }
    // image_size is the size after trimming, so a flash image of nothing but FF arrives here as
    // zero.
    if (image_size == 0) {
        return "the image is empty" +
               std::string(Packer::isFlashImage(request.type) ? " (only erased FF bytes)" : "");
    }
    if (image_size >= TAVProgSignDecoder::PKTAV_MAX_IMAGE_SIZE) {
        return "the image is " + std::to_string(image_size) +
               " bytes; a container holds fewer than " +
               std::to_string(TAVProgSignDecoder::PKTAV_MAX_IMAGE_SIZE);
    }
    // The sum is made in 64 bits so that it cannot wrap. An image may end exactly at the top:
    // 0xFFFFF000 plus 0x1000 bytes passes, one byte more fails.
    if (request.base_addr + uint64_t{image_size} > ADDRESS_SPACE) {
        return "the image runs past the end of the 32-bit address space";
    }
    if (request.compress && !Packer::compressionAllowed(request.type)) {
        return "a " + typeName(request.type) + " image cannot be compressed";
    }
    const bool fixed_at_zero =
        request.type == Format::PKTAV_TYPE_KEY || request.type == Format::PKTAV_TYPE_SE;
    if (fixed_at_zero && request.base_addr != 0) {
        return "a " + typeName(request.type) + " image has base address 0";
    }
    if (request.type == Format::PKTAV_TYPE_KEY) {
        if (request.version_app != 0) {
            return "a key pair has application version 0";
        }
        // Key images are not trimmed, so their closing FF bytes count towards this exact size.
        if (image_size != Packer::KEY_PAIR_SIZE) {
            return "a key pair is " + std::to_string(Packer::KEY_PAIR_SIZE) + " bytes, not " +
                   std::to_string(image_size);
        }
    }
    // An empty identifier passes for every type.
    if (!request.product_id.empty() && request.type != Format::PKTAV_TYPE_APP) {
        return "only an application image carries a product identifier";
    }
    if (request.product_id.size() > Packer::PRODUCT_ID_SIZE) {
        return "a product identifier is at most " + std::to_string(Packer::PRODUCT_ID_SIZE) +
               " bytes";
    }
    return std::nullopt;
}

// The compressed payload, or why it cannot be stored: the block must be
// compressed and no sequence of it longer than the max chunk allows.
struct CompressedPayload {
    // Set on success, with fault left empty; absent when fault holds the reason.
    std::optional<Bytes> payload;
    std::string fault;
};

CompressedPayload compressedPayload(ByteView image) {
    const std::optional<Bytes> block = TAVProgSignWriter::lz4Block(image);
    if (!block) {
        return {std::nullopt,
                "the image does not compress: the LZ4 compressor stores it uncompressed"};
    }
    const std::optional<size_t> max_chunk = TAVProgSignLz4::_lz4_max_chank(*block);
    if (!max_chunk) {
        return {std::nullopt, "the LZ4 compressor produced a block that cannot be measured"};
    }
    // A sequence counts its token, length bytes, literals and offset. A run of 300 literals
    // followed by a short match takes 1 + 2 + 300 + 2 = 305 bytes, because 300 is stored as 15 +
    // 255 + 30.
    if (*max_chunk > TAVProgSignPacker::PKTAV_LZ4_MAX_CHUNK) {
        return {std::nullopt, "the LZ4 block holds a sequence of " + std::to_string(*max_chunk) +
                                  " bytes; a container allows at most " +
                                  std::to_string(TAVProgSignPacker::PKTAV_LZ4_MAX_CHUNK) +
                                  " (too long a run of data that does not compress)"};
    }
    // Length and CRC describe the image before compression, not the block.
    return {TAVProgSignWriter::lz4Payload(*block, static_cast<uint32_t>(image.size()),
                                          pktavCrc32(image)),
            {}};
}

}  // namespace

// Narrower than isFlashImage: a BOOT_PROGBOARD image is trimmed like other flash images but has to
// be stored uncompressed.
bool TAVProgSignPacker::compressionAllowed(int type) {
    return type != Format::PKTAV_TYPE_KEY && type != Format::PKTAV_TYPE_SE &&
           type != Format::PKTAV_TYPE_BOOT_PROGBOARD;
}

// Decides whether pack may drop trailing FF bytes. It must stay false for key pairs, whose layout
// ends in two FF bytes that belong to the image.
bool TAVProgSignPacker::isFlashImage(int type) {
    return type != Format::PKTAV_TYPE_KEY && type != Format::PKTAV_TYPE_SE;
}

// Only the tail goes: 12 FF 34 FF FF becomes 12 FF 34. An image of FF alone becomes empty, which
// requestFault then reports.
Bytes TAVProgSignPacker::withoutErasedTail(ByteView image) {
    const auto last =
        std::find_if(image.rbegin(), image.rend(), [](uint8_t byte) { return byte != ERASED; });
    // base() of a reverse iterator points one past the byte it refers to, so the last byte that is
    // not FF is kept.
    return Bytes(image.begin(), last.base());
}

// Gives nothing unless all three parts have their exact sizes, since a wrong length would shift
// every field after it.
std::optional<Bytes> TAVProgSignPacker::keyPairImage(ByteView encryption_key, ByteView signing_x,
                                                     ByteView signing_y) {
    if (encryption_key.size() != KEY_ENCRYPTION_SIZE ||
        signing_x.size() != KEY_SIGNING_COORDINATE_SIZE ||
        signing_y.size() != KEY_SIGNING_COORDINATE_SIZE) {
        return std::nullopt;
    }
    // The FF runs separate the fields as the bootloader's key area lays them out.
    Bytes image(2, ERASED);
    image.insert(image.end(), encryption_key.begin(), encryption_key.end());
    image.insert(image.end(), 4, ERASED);
    image.insert(image.end(), signing_x.begin(), signing_x.end());
    image.insert(image.end(), signing_y.begin(), signing_y.end());
    image.insert(image.end(), 2, ERASED);
    return image;
}

// The inverse of keyPairImage. Bytes beyond KEY_PAIR_SIZE are ignored, and the offsets here must
// change together with the runs inserted there.
std::optional<TAVProgSignPacker::KeyPairParts> TAVProgSignPacker::keyPairParts(ByteView image) {
    if (image.size() < KEY_PAIR_SIZE) {
        return std::nullopt;
    }
    constexpr size_t KEY_AT = 2;
    // The 4 is the FF run between the encryption key and the signing key; x and y follow each
    // other without a gap.
    constexpr size_t X_AT = KEY_AT + KEY_ENCRYPTION_SIZE + 4;
    constexpr size_t Y_AT = X_AT + KEY_SIGNING_COORDINATE_SIZE;
    const auto part = [image](size_t at, size_t size) {
        const ByteView bytes = image.subspan(at, size);
        return Bytes(bytes.begin(), bytes.end());
    };
    return KeyPairParts{part(KEY_AT, KEY_ENCRYPTION_SIZE), part(X_AT, KEY_SIGNING_COORDINATE_SIZE),
                        part(Y_AT, KEY_SIGNING_COORDINATE_SIZE)};
}

PktavPackResult TAVProgSignPacker::pack(const PktavPackRequest& request) {
    // Trimming comes before the checks so that they, the checksums and the payload all see the
    // same bytes.
    Bytes image = isFlashImage(request.type) ? withoutErasedTail(request.content) : request.content;
    if (std::optional<std::string> fault = requestFault(request, image.size())) {
        return {std::nullopt, std::move(*fault)};
    }
    // Compressed once, here: at the highest level a large image takes a
    // good part of a second.
    std::optional<Bytes> payload;
    if (request.compress) {
        CompressedPayload compressed = compressedPayload(image);
        if (!compressed.payload) {
            return {std::nullopt, std::move(compressed.fault)};
        }
        payload = std::move(compressed.payload);
    } else {
        payload = padToBlock(image);
    }
    PktavImageRecipe recipe;
    // The move empties image, so the payload has to be built before this point.
    recipe.image = std::move(image);
    // requestFault has limited the type to the table's codes, 0 to 7, so the cast loses nothing.
    recipe.type = static_cast<uint8_t>(request.type);
    recipe.base_addr = request.base_addr;
    recipe.version_app = request.version_app;
    recipe.se_version = request.se_version;
    recipe.timestamp = request.timestamp;
    recipe.filename = request.filename;
    recipe.chip = static_cast<uint8_t>(request.chip);
    recipe.family = static_cast<uint8_t>(request.family);
    recipe.product_id = request.product_id;
    recipe.compress = request.compress;
    recipe.encrypt = request.encrypt;
    recipe.file_md5 = request.file_md5;
    // The payload is passed beside the recipe, whose compress flag must match the form it was
    // built in above.
    const std::optional<Bytes> inner = TAVProgSignWriter::innerRecord(recipe, *payload);
    if (!inner) {
        return {std::nullopt, "the key profile's key or IV has the wrong length"};
    }
    // The sections are made from the same recipe and payload as the inner record, so the two
    // describe one image.
    return {TAVProgSignWriter::signatureWrapped(
                *inner, TAVProgSignWriter::standardSections(recipe, *payload)),
            {}};
}

}  // namespace tav

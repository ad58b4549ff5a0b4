// The image packer's rules on top of the container writer: what the payload
// holds for each image type, which types may be compressed, and the limits
// every container meets. Every rule is checked before a byte is written, so a
// refused request leaves nothing behind. Keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "aux/bytes.h"
#include "sign/digest.h"
#include "sign/key_profile.h"

namespace tav {

// One image to pack, as the front end read it.
struct PktavPackRequest {
    // Flash contents from base_addr on (gaps already filled with FF), the
    // Secure Element upgrade file, or the 88-byte key pair (keyPairImage).
    Bytes content;
    int type = 0;
    uint32_t base_addr = 0;
    uint32_t version_app = 0;
    uint32_t se_version = 0;
    int chip = 0;  // current encoding: code within the family, 1 or higher
    int family = 0;
    std::string filename;  // the input's base name
    Md5Digest file_md5{};  // of the input file(s) as read from disk
    uint64_t timestamp = 0;
    Bytes product_id;  // applications only, up to 16 bytes
    bool compress = false;
    std::optional<KeyProfile> encrypt;
};

// The container, or why the request was refused.
struct PktavPackResult {
    std::optional<Bytes> container;
    std::string error;  // set when container is absent
};

struct TAVProgSignPacker {
    // The largest sequence a stored LZ4 block may hold (its max chunk).
    static constexpr size_t PKTAV_LZ4_MAX_CHUNK = 8192;
    static constexpr size_t KEY_ENCRYPTION_SIZE = 16;
    static constexpr size_t KEY_SIGNING_COORDINATE_SIZE = 32;
    static constexpr size_t KEY_PAIR_SIZE = 88;
    static constexpr size_t PRODUCT_ID_SIZE = 16;

    // False for the types a compressed container never holds: key pair,
    // Secure Element image, programmer-board bootloader.
    static bool compressionAllowed(int type);
    // True for the flash images whose trailing erased bytes are dropped.
    static bool isFlashImage(int type);
    // The image without its trailing FF bytes.
    static Bytes withoutErasedTail(ByteView image);
    // FF FF, the bootloader encryption key, FF FF FF FF, the X and Y
    // coordinates of the signing public key, FF FF; nothing when a part has
    // the wrong length.
    static std::optional<Bytes> keyPairImage(ByteView encryption_key, ByteView signing_x,
                                             ByteView signing_y);
    // The three parts of a key pair's layout (the inverse of keyPairImage);
    // nothing when the image is shorter than the layout.
    struct KeyPairParts {
        Bytes encryption_key;
        Bytes signing_x;
        Bytes signing_y;
    };
    static std::optional<KeyPairParts> keyPairParts(ByteView image);
    // Checks the request against every rule and writes the container.
    static PktavPackResult pack(const PktavPackRequest& request);
};

}  // namespace tav

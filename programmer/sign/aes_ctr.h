// AES-256 in counter mode with a 32-bit counter: the last four bytes of the
// counter block count big-endian and wrap within themselves, the first twelve
// never change. This differs from a 128-bit counter only at the wrap, which
// is why the mode is ours and only the block cipher comes from a crypto
// library (sign/aes_block_cipher.h).
#pragma once

#include <optional>

#include "aux/bytes.h"

namespace tav {

struct TAVProgSignAesCtr {
    static constexpr size_t AES_KEY_SIZE = 32;
    static constexpr size_t AES_IV_SIZE = 16;

    // Encrypts or decrypts (the same operation) data, zero-padded to a whole
    // number of blocks first, under a 32-byte key with the IV as the first
    // counter block. Nothing when key or IV has the wrong length or the
    // cipher cannot be set up.
    static std::optional<Bytes> aesCtrCrypt(ByteView key, ByteView iv, ByteView data);
};

}  // namespace tav

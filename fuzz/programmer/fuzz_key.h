// The key that encrypted seed containers use, so that the decoder fuzzer's
// extract mode gets past decryption on them.
#pragma once

#include "sign.h"

namespace tav::fuzz {

inline KeyProfile fuzzKey() {
    KeyProfile key{Bytes(32), Bytes(16)};
    for (size_t i = 0; i < key.key.size(); ++i) {
        key.key[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (size_t i = 0; i < key.iv.size(); ++i) {
        key.iv[i] = static_cast<uint8_t>(0xF0 | i);
    }
    return key;
}

}  // namespace tav::fuzz

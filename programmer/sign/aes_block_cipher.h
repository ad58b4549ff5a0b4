// AES-256 on whole blocks (ECB, no padding): what the container's counter
// mode needs from a crypto library. libcrypto natively, Nettle on the web.
#pragma once

#include <memory>

#include "aux/bytes.h"

namespace tav {

class Aes256BlockCipher {
  public:
    // Nothing when the key is not 32 bytes or the library cannot set it up.
    static std::unique_ptr<Aes256BlockCipher> make(ByteView key);
    virtual ~Aes256BlockCipher() = default;
    // Enciphers in, a whole number of 16-byte blocks, into out (the same
    // size); false when the library fails.
    virtual bool encipher(ByteView in, std::span<uint8_t> out) = 0;
};

}  // namespace tav

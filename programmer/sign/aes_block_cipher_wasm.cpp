/*
 * Implements the same block cipher factory on Nettle, with the expanded key stored inside the
 * object, so no separate context is allocated or freed.
 */
#include "sign/aes_block_cipher.h"

#include <nettle/aes.h>

namespace tav {
namespace {

class NettleBlockCipher final : public Aes256BlockCipher {
  public:
    explicit NettleBlockCipher(ByteView key) { aes256_set_encrypt_key(&ctx_, key.data()); }

    bool encipher(ByteView in, std::span<uint8_t> out) override {
        // aes256_encrypt returns no status, so bad sizes must be caught here; 20 bytes is refused.
        if (out.size() != in.size() || in.size() % AES_BLOCK_SIZE != 0)
            return false;
        aes256_encrypt(&ctx_, in.size(), out.data(), in.data());
        return true;
    }

  private:
    aes256_ctx ctx_{};
};

}  // namespace

std::unique_ptr<Aes256BlockCipher> Aes256BlockCipher::make(ByteView key) {
    if (key.size() != AES256_KEY_SIZE)
        return nullptr;
    return std::make_unique<NettleBlockCipher>(key);
}

}  // namespace tav

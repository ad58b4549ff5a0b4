/*
 * Runs AES-256 ECB through libcrypto's EVP interface. The factory keys one context and moves it
 * into the cipher object, which reuses it for each encipher call and frees it on destruction.
 */
#include "sign/aes_block_cipher.h"

#include <openssl/evp.h>

#include <climits>

namespace tav {
namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

class LibcryptoBlockCipher final : public Aes256BlockCipher {
  public:
    explicit LibcryptoBlockCipher(CipherContext ctx) : ctx_(std::move(ctx)) {}

    bool encipher(ByteView in, std::span<uint8_t> out) override {
        // EVP_EncryptUpdate takes its length as an int, so larger inputs are refused before the
        // cast.
        if (in.size() > INT_MAX || out.size() != in.size())
            return false;
        int produced = 0;
        // With padding off, only whole blocks come out: 20 bytes in would produce 16, and the size
        // comparison turns that into false.
        return EVP_EncryptUpdate(ctx_.get(), out.data(), &produced, in.data(),
                                 static_cast<int>(in.size())) == 1 &&
               static_cast<size_t>(produced) == in.size();
    }

  private:
    CipherContext ctx_;
};

}  // namespace

std::unique_ptr<Aes256BlockCipher> Aes256BlockCipher::make(ByteView key) {
    if (key.size() != 32)
        return nullptr;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return nullptr;
    }
    return std::make_unique<LibcryptoBlockCipher>(std::move(ctx));
}

}  // namespace tav

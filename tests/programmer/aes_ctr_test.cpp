// AES-256 counter mode with the 32-bit counter.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "sign.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;

// The result is dereferenced unchecked, so the text must be valid hex. The vectors below separate
// their blocks with a blank, which the parser has to accept.
Bytes hex(std::string_view text) {
    return *Sign::parseHexText(text);
}

// NIST SP 800-38A, F.5.5 CTR-AES256.Encrypt (F.5.6 decrypts the same way).
const Bytes NIST_KEY = hex("603deb1015ca71be2b73aef0857d7781 1f352c073b6108d72d9810a30914dff4");
// The last four bytes are the big-endian counter. It goes from fcfdfeff to fcfdff00 for the second
// block, so the vector covers a carry between bytes but no wrap.
const Bytes NIST_COUNTER = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const Bytes NIST_PLAIN =
    hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
const Bytes NIST_CIPHER =
    hex("601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
        "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6");

TEST(AesCtr, NistSp80038aCtrAes256BothDirections) {
    EXPECT_EQ(Sign::aesCtrCrypt(NIST_KEY, NIST_COUNTER, NIST_PLAIN), NIST_CIPHER);
    // Counter mode XORs the data with a keystream, so a second pass with the same key and counter
    // restores the plain text.
    EXPECT_EQ(Sign::aesCtrCrypt(NIST_KEY, NIST_COUNTER, NIST_CIPHER), NIST_PLAIN);
}

// The output is as long as the padded input: 20 bytes in give 32 out, so a caller that needs the
// true length has to keep it. Empty input gives an empty value, not a refusal.
TEST(AesCtr, PartialBlockIsZeroPaddedFirst) {
    const Bytes partial(NIST_PLAIN.begin(), NIST_PLAIN.begin() + 20);
    Bytes padded = partial;
    padded.resize(32, 0);
    const std::optional<Bytes> out = Sign::aesCtrCrypt(NIST_KEY, NIST_COUNTER, partial);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 32u);
    EXPECT_EQ(*out, Sign::aesCtrCrypt(NIST_KEY, NIST_COUNTER, padded));
    EXPECT_TRUE(std::equal(out->begin(), out->begin() + 16, NIST_CIPHER.begin()));
    EXPECT_EQ(Sign::aesCtrCrypt(NIST_KEY, NIST_COUNTER, {}), Bytes{});
}

// One block of keystream under OpenSSL's own counter mode from this block.
Bytes keystreamBlock(const Bytes& key, const Bytes& counter_block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(16);
    int length = 0;
    // XOR with zeros leaves the bare keystream, which here is the encrypted counter block.
    const Bytes zeros(16, 0);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), counter_block.data());
    EVP_EncryptUpdate(ctx, out.data(), &length, zeros.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The counter wraps within its last four bytes: the twelve bytes before them
// never change, unlike a 128-bit counter.
TEST(AesCtr, CounterWrapsInItsLastFourBytes) {
    // The second field is the counter block expected for the second 16 bytes when the first 16 use
    // iv.
    struct WrapCase {
        Bytes iv;
        Bytes second_counter;
    };
    const std::vector<WrapCase> table = {
        {hex("000102030405060708090a0bffffffff"), hex("000102030405060708090a0b00000000")},
        {hex("ffffffffffffffffffffffffffffffff"), hex("ffffffffffffffffffffffff00000000")},
        {hex("000102030405060708090a0b000000ff"), hex("000102030405060708090a0b00000100")},
        {hex("000102030405060708090a0b00ffffff"), hex("000102030405060708090a0b01000000")},
    };
    const Bytes zeros(32, 0);
    for (const WrapCase& c : table) {
        // Two blocks of zeros expose the keystream of iv itself and of its successor, each
        // compared with a separate single-block run.
        const Bytes stream = *Sign::aesCtrCrypt(NIST_KEY, c.iv, zeros);
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 16), keystreamBlock(NIST_KEY, c.iv));
        EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()),
                  keystreamBlock(NIST_KEY, c.second_counter));
    }
}

// Long inputs run through several batches of counter blocks; away from a
// wrap the keystream equals a 128-bit counter's.
TEST(AesCtr, LongInputMatchesStandardCounterModeAwayFromWrap) {
    // Five bytes past 12500 full blocks, so 11 bytes of padding complete block 12501. The counter
    // starts about 50 million steps below its wrap, far more than this input uses.
    Bytes data(200000 + 5);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 31);
    }
    Bytes expected(data.size() + 11);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    // OpenSSL's counter mode returns as many bytes as it is given, so the padding is added by hand
    // to get the same length.
    Bytes padded = data;
    padded.resize(expected.size(), 0);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, NIST_KEY.data(), NIST_COUNTER.data());
    EVP_EncryptUpdate(ctx, expected.data(), &length, padded.data(),
                      static_cast<int>(padded.size()));
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(Sign::aesCtrCrypt(NIST_KEY, NIST_COUNTER, data), expected);
}

// Sixteen bytes would be a proper AES-128 key, yet it is refused because the mode is fixed to 256
// bits. The IVs sit one byte either side of the required 16, and a refusal is an empty optional.
TEST(AesCtr, RefusesKeyOrIvOfTheWrongLength) {
    const Bytes short_key(NIST_KEY.begin(), NIST_KEY.begin() + 16);
    const Bytes long_iv(17, 0);
    const Bytes short_iv(15, 0);
    EXPECT_FALSE(Sign::aesCtrCrypt(short_key, NIST_COUNTER, NIST_PLAIN));
    EXPECT_FALSE(Sign::aesCtrCrypt(NIST_KEY, long_iv, NIST_PLAIN));
    EXPECT_FALSE(Sign::aesCtrCrypt(NIST_KEY, short_iv, NIST_PLAIN));
}

}  // namespace
}  // namespace tav::test

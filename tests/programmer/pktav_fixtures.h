// Shared fixtures of the decoder tests: a sample image, a key, and a
// container with its signature record taken apart.
#pragma once

#include <gtest/gtest.h>

#include "pktav_test_writer.h"
#include "sign.h"

namespace tav::test {

using Sign = TAVProgSign;

// The bytes depend only on position and salt, so equal arguments give equal images. Byte 16 with
// salt 0 is (16 / 7) ^ (16 % 5) = 2 ^ 1 = 3. As the salt is XORed into every byte, two salts give
// images that differ everywhere.
inline Bytes sampleImage(size_t size, uint8_t salt = 0) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>((i / 7) ^ (i % 5) ^ salt);
    }
    return image;
}

// The salt changes the key alone: two salts give keys that differ in every byte but share one IV.
// With salt 0 the key runs from 0x10 to 0x2F, and the IV from 0xF0 to 0xFF.
inline PktavKey sampleKey(uint8_t salt = 0) {
    PktavKey key{Bytes(32), Bytes(16)};
    for (size_t i = 0; i < key.key.size(); ++i) {
        key.key[i] = static_cast<uint8_t>(0x10 + i + salt);
    }
    for (size_t i = 0; i < key.iv.size(); ++i) {
        key.iv[i] = static_cast<uint8_t>(0xF0 + i);
    }
    return key;
}

// Compression and encryption keep the recipe's own defaults, and tests that need them set them on
// the result. The timestamp is a constant, so containers written from two calls can be compared
// byte for byte.
inline PktavImageRecipe sampleRecipe(size_t image_size = 1000) {
    PktavImageRecipe recipe;
    recipe.image = sampleImage(image_size);
    recipe.type = Sign::PKTAV_TYPE_BOOTLOADER;
    recipe.base_addr = 0x08000000;
    recipe.version_app = 0x01020304;
    recipe.se_version = 0x00050007;
    recipe.timestamp = 1700000000;
    recipe.filename = "bootloader.hex";
    return recipe;
}

inline Bytes concatBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The inner-record offset a container's signature record gives.
inline size_t innerOffsetOf(const Bytes& file) {
    return static_cast<size_t>(
        tav_costruct_int(ByteView(file).subspan(pktav_layout::SIG_INNER_OFFSET_OFFSET), 4));
}

// The offset is used unchecked, so the file must be a container whose offset field is intact and
// lies within its size.
inline Bytes innerOf(const Bytes& file) {
    return Bytes(file.begin() + static_cast<ptrdiff_t>(innerOffsetOf(file)), file.end());
}

inline PktavDecodeResult decodeDefault(ByteView data) {
    return Sign::decoder(data, TAVProgMessageLanguage{});
}

// Calls _decoder directly because decoder takes no mode; std::nullopt runs it without a key
// profile.
inline PktavDecodeResult decodeExtract(ByteView data, std::optional<std::string> profile) {
    return Sign::_decoder(data, PktavDecoderMode{true, std::move(profile)},
                          TAVProgMessageLanguage{});
}

// Which members a result carries, as one comparable value.
struct Presence {
    bool dict;
    bool ext;
    bool data;
    bool operator==(const Presence&) const = default;
};

// Looks only at whether each member is there, never at its contents.
inline Presence presenceOf(const PktavDecodeResult& r) {
    return {r.pktav_dict.has_value(), r.pktav_ext.has_value(), r.pktav_data.has_value()};
}

inline std::ostream& operator<<(std::ostream& os, const Presence& p) {
    return os << "{dict " << p.dict << ", ext " << p.ext << ", data " << p.data << "}";
}

// Failure inside the signature record, inside the inner record, and success.
inline constexpr Presence SIGNATURE_FAILURE{false, true, true};
// The reverse of a signature failure, so presence alone tells which record the decoder stopped in.
inline constexpr Presence INNER_FAILURE{true, false, false};
inline constexpr Presence DECODED{true, true, true};

// Uses EXPECT throughout, so one run shows every mismatch; the label names the table row.
inline void expectFailure(const PktavDecodeResult& r, const std::string& text, Presence presence,
                          const std::string& label = "") {
    EXPECT_EQ(r.error, Sign::ERROR_INVALID) << label;
    EXPECT_EQ(r.error_str, text) << label;
    EXPECT_EQ(presenceOf(r), presence) << label;
}

// Success needs an error text that is present and empty: a result with no text at all fails the
// comparison with std::string().
inline void expectDecoded(const PktavDecodeResult& r, const std::string& label = "") {
    EXPECT_EQ(r.error, Sign::ERROR_OK) << label << ": " << r.error_str.value_or("(none)");
    EXPECT_EQ(r.error_str, std::string()) << label;
    EXPECT_EQ(presenceOf(r), DECODED) << label;
}

}  // namespace tav::test

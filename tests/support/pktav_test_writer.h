// Shorthands over the product's container writer (TAVProgSignWriter) for
// test fixtures. A fixture is always writable, so where the writer reports
// that it cannot write (a key of the wrong length), the test fails here
// instead of every test checking; images too small to compress still get a
// compressed payload, for the decoder's sake.
#pragma once

#include <gtest/gtest.h>
#include <lz4hc.h>

#include <algorithm>

#include "sign.h"

namespace tav::test {

using PktavKey = KeyProfile;

inline Bytes expectWritten(std::optional<Bytes> written, const char* what) {
    if (!written) {
        ADD_FAILURE() << "the container writer could not write the " << what;
        return {};
    }
    return std::move(*written);
}

// A raw LZ4 block of any image, also of one that does not compress: the
// packer refuses those (the frame compressor stores them uncompressed), but
// the decoder takes any valid block, and its tests use tiny images.
inline Bytes rawLz4Block(ByteView image) {
    Bytes block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(image.size()))));
    // liblz4 wants a real source pointer even for an empty image.
    const char* source = image.empty() ? "" : reinterpret_cast<const char*>(image.data());
    const int length = LZ4_compress_HC(source, reinterpret_cast<char*>(block.data()),
                                       static_cast<int>(image.size()),
                                       static_cast<int>(block.size()), LZ4HC_CLEVEL_MAX);
    EXPECT_GT(length, 0) << "LZ4 compression failed";
    block.resize(static_cast<size_t>(std::max(length, 0)));
    return block;
}

// The writer's block where the frame compressor makes one, else the raw one.
inline Bytes lz4Block(ByteView image) {
    return TAVProgSignWriter::lz4Block(image).value_or(rawLz4Block(image));
}

inline Bytes payloadOf(const PktavImageRecipe& recipe) {
    if (!recipe.compress) {
        return padToBlock(recipe.image);
    }
    return TAVProgSignWriter::lz4Payload(lz4Block(recipe.image),
                                         static_cast<uint32_t>(recipe.image.size()),
                                         pktavCrc32(recipe.image));
}

inline Bytes innerRecord(const PktavImageRecipe& recipe, ByteView payload) {
    return expectWritten(TAVProgSignWriter::innerRecord(recipe, payload), "inner record");
}

// The writer's steps in their order, as TAVProgSignWriter::writePktav takes
// them, with the payload of payloadOf above.
inline Bytes writePktav(const PktavImageRecipe& recipe, bool with_signature = true) {
    const Bytes payload = payloadOf(recipe);
    const Bytes inner = innerRecord(recipe, payload);
    if (!with_signature) {
        return inner;
    }
    return TAVProgSignWriter::signatureWrapped(
        inner, TAVProgSignWriter::standardSections(recipe, payload));
}

inline std::string keyProfileJson(const PktavKey& key) {
    return TAVProgSignKeyProfile::keyProfileJson(key);
}

}  // namespace tav::test

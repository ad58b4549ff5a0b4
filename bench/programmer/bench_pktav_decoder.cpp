// Decoding a container that holds the largest image (just under 4 MiB): the
// tool's check, and extract mode with decryption and decompression.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "firmware_like_image.h"
#include "sign.h"

namespace {

using tav::Bytes;
using tav::KeyProfile;
using tav::PktavImageRecipe;
using tav::TAVProgSign;

using tav::bench::LARGEST_IMAGE;

// Both container() and the profile file in BM_DecoderExtract take their key from here, so what
// encrypts the image is also what the extract run is given to decrypt it.
KeyProfile benchKey() {
    KeyProfile key{Bytes(32, 0x5A), Bytes(16, 0)};
    key.iv[15] = 1;
    return key;
}

Bytes container(bool compress, bool encrypt) {
    PktavImageRecipe recipe;
    recipe.image = tav::bench::firmwareLikeImage();
    recipe.compress = compress;
    if (encrypt) {
        recipe.encrypt = benchKey();
    }
    // This image compresses and the key has the right lengths.
    return TAVProgSign::writePktav(recipe).value();
}

// Times decoder() with no key profile passed, on a container built once before the loop.
void BM_Decoder(benchmark::State& state) {
    const Bytes file = container(state.range(0) != 0, state.range(1) != 0);
    const tav::TAVProgMessageLanguage lang;
    for (auto _ : state) {
        tav::PktavDecodeResult result = TAVProgSign::decoder(file, lang);
        if (result.error != TAVProgSign::ERROR_OK) {
            state.SkipWithError("container did not decode");
        }
        benchmark::DoNotOptimize(result);
    }
    // Counts container bytes, so with lz4 on the rate is per compressed byte, unlike in
    // BM_DecoderExtract.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Decoder)
    ->ArgNames({"lz4", "aes"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DecoderExtract(benchmark::State& state) {
    const Bytes file = container(state.range(0) != 0, state.range(1) != 0);
    // The process id in the name keeps benchmarks running at the same time from overwriting each
    // other's profile.
    const auto profile = std::filesystem::temp_directory_path() /
                         ("bench_pktav_" + std::to_string(::getpid()) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first decode.
    std::ofstream(profile) << TAVProgSign::keyProfileJson(benchKey());
    const tav::PktavDecoderMode mode{true, profile.string()};
    const tav::TAVProgMessageLanguage lang;
    for (auto _ : state) {
        tav::PktavDecodeResult result = TAVProgSign::_decoder(file, mode, lang);
        if (result.error != TAVProgSign::ERROR_OK) {
            state.SkipWithError("container did not extract");
        }
        benchmark::DoNotOptimize(result);
    }
    std::filesystem::remove(profile);
    // Counts image bytes whatever the container's size: 4,194,303 per iteration in all four cases,
    // so their rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LARGEST_IMAGE));
}
BENCHMARK(BM_DecoderExtract)
    ->ArgNames({"lz4", "aes"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

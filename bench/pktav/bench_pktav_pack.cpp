// Packing a container of the largest image with LZ4 and AES, and extracting
// it again (decryption, decompression and every check). The image is the
// decoder benchmark's firmware-like content, or the first 4 MiB less a byte
// of the file named by --image=PATH (for example a real firmware or code
// file). Counters: the stored block's size, and what the standard frame
// compressor makes of the same image at level 9 (what "lz4 -9" does).
#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "firmware_like_image.h"
#include "sign.h"

namespace {

using tav::Bytes;
using tav::TAVProgSign;

using tav::bench::LARGEST_IMAGE;
constexpr int LZ4_CLI_LEVEL = 9;

Bytes benchImage(const std::string& image_path) {
    if (image_path.empty()) {
        return tav::bench::firmwareLikeImage();
    }
    std::ifstream file(image_path, std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    image.resize(std::min(image.size(), LARGEST_IMAGE));
    return image;
}

tav::KeyProfile benchKey() {
    tav::KeyProfile key{Bytes(32, 0x5A), Bytes(16, 0)};
    key.iv[15] = 1;
    return key;
}

tav::PktavPackRequest request(const Bytes& image) {
    tav::PktavPackRequest r;
    r.content = image;
    r.type = TAVProgSign::PKTAV_TYPE_APP;
    r.base_addr = 0x08000000;
    r.chip = TAVProgSign::CHIP_EFR32MG21A020F1024IM32;
    r.family = TAVProgSign::FAMILY_EFR32MG21;
    r.filename = "bench.bin";
    r.compress = true;
    r.encrypt = benchKey();
    return r;
}

size_t lz4CliSize(const Bytes& image) {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;  // as the lz4 program
    prefs.compressionLevel = LZ4_CLI_LEVEL;
    Bytes frame(LZ4F_compressFrameBound(image.size(), &prefs));
    return LZ4F_compressFrame(frame.data(), frame.size(), image.data(), image.size(), &prefs);
}

void BM_PackLz4Aes(benchmark::State& state, const Bytes& image) {
    const tav::PktavPackRequest r = request(image);
    tav::PktavPackResult packed;
    for (auto _ : state) {
        packed = TAVProgSign::pack(r);
        benchmark::DoNotOptimize(packed.container);
    }
    if (!packed.container) {
        state.SkipWithError(packed.error.c_str());
        return;
    }
    const tav::PktavDecodeResult decoded =
        TAVProgSign::decoder(*packed.container, tav::TAVProgMessageLanguage{});
    state.counters["image"] = static_cast<double>(image.size());
    state.counters["block"] = static_cast<double>(decoded.pktav_ext->lz4_struct->compressed_len);
    state.counters["lz4_9_frame"] = static_cast<double>(lz4CliSize(image));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

void BM_ExtractLz4Aes(benchmark::State& state, const Bytes& image) {
    const tav::PktavPackResult packed = TAVProgSign::pack(request(image));
    if (!packed.container) {
        state.SkipWithError(packed.error.c_str());
        return;
    }
    const std::string profile = (std::filesystem::temp_directory_path() /
                                 ("bench_pktav_pack_" + std::to_string(::getpid()) + ".json"))
                                    .string();
    std::ofstream(profile) << TAVProgSign::keyProfileJson(benchKey());
    const tav::TAVProgMessageLanguage lang;
    // The packer drops the erased FF bytes at the end of a flash image.
    const Bytes stored = TAVProgSign::withoutErasedTail(image);
    bool identical = true;
    for (auto _ : state) {
        tav::PktavDecodeResult r =
            TAVProgSign::_decoder(*packed.container, tav::PktavDecoderMode{true, profile}, lang);
        identical = identical && r.pktav_dict->bin_data == stored;
        benchmark::DoNotOptimize(r);
    }
    std::filesystem::remove(profile);
    if (!identical) {
        state.SkipWithError("extract did not give the image back");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view IMAGE_OPTION = "--image=";
    std::string image_path;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], IMAGE_OPTION.data(), IMAGE_OPTION.size()) == 0) {
            image_path = argv[i] + IMAGE_OPTION.size();
        }
    }
    const Bytes image = benchImage(image_path);
    benchmark::RegisterBenchmark("BM_PackLz4Aes", BM_PackLz4Aes, image)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ExtractLz4Aes", BM_ExtractLz4Aes, image)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

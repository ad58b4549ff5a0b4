// Writes the seed corpora of the container fuzz targets into
// <folder>/<target>/: containers of every flavour made by the container writer,
// their LZ4 blocks, and the frames the packer's compressor makes.
#include <lz4frame.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "fuzz_key.h"
#include "sign.h"

namespace {

using tav::Bytes;
using tav::PktavImageRecipe;
using tav::TAVProgSign;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes image(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        // Runs and repeats, so that compressed containers can be made of it.
        out[i] = static_cast<uint8_t>(((i / 8) % 7) ^ (i % 64 < 8 ? i : 0));
    }
    return out;
}

Bytes packerFrame(const Bytes& content) {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs.frameInfo.contentSize = content.size();
    prefs.compressionLevel = LZ4F_compressionLevel_max();
    Bytes frame(LZ4F_compressFrameBound(content.size(), &prefs));
    frame.resize(
        LZ4F_compressFrame(frame.data(), frame.size(), content.data(), content.size(), &prefs));
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <seed folder>\n";
        return 2;
    }
    const fs::path out = argv[1];
    int n = 0;
    for (const bool compress : {false, true}) {
        for (const bool encrypt : {false, true}) {
            for (const bool signature : {false, true}) {
                for (const size_t size : {size_t{16}, size_t{200}, size_t{1500}}) {
                    PktavImageRecipe recipe;
                    recipe.image = image(size);
                    recipe.compress = compress;
                    if (encrypt) {
                        recipe.encrypt = tav::fuzz::fuzzKey();
                    }
                    const std::string name = "seed" + std::to_string(n++);
                    // The smallest image does not compress: the writer makes
                    // no compressed container of it.
                    const std::optional<Bytes> file = TAVProgSign::writePktav(recipe, signature);
                    if (file) {
                        writeFile(out / "fuzz_pktav_decoder" / name, *file);
                    }
                    const std::optional<Bytes> block = TAVProgSign::lz4Block(recipe.image);
                    if (compress && !encrypt && !signature && block) {
                        writeFile(out / "fuzz_lz4_max_chank" / name, *block);
                        writeFile(out / "fuzz_lz4_frame" / name, packerFrame(recipe.image));
                    }
                }
            }
        }
    }
    return 0;
}

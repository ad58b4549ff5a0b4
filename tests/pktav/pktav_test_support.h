// Shared pieces of the tav_pktav tests: the program run in-process, files
// in a temporary folder, sample images and keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "sign.h"
#include "temp_dir.h"

namespace tav::test {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

inline ToolRun runTool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = pktav::runPktav(args, out, err);
    return {status, out.str(), err.str()};
}

inline void writeBytes(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Firmware-like bytes: repeating structure that compresses, never ending in
// an erased FF byte (the packer drops those).
inline Bytes firmwareImage(size_t size, uint8_t salt = 0) {
    Bytes image(size);
    uint32_t state = 0x1234u + salt;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(i % 48 < 24 ? (state >> 27) : (i >> 4) ^ salt);
    }
    if (!image.empty() && image.back() == 0xFF) {
        image.back() = 0x5A;
    }
    return image;
}

inline KeyProfile testKey() {
    KeyProfile key{Bytes(32), Bytes(16)};
    for (size_t i = 0; i < key.key.size(); ++i) {
        key.key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    for (size_t i = 0; i < key.iv.size(); ++i) {
        key.iv[i] = static_cast<uint8_t>(i == 15 ? 0xF0 : 0x11 * i);
    }
    return key;
}

inline PktavDecodeResult decodeFile(const std::filesystem::path& path) {
    return TAVProgSign::decoder(readBytes(path), TAVProgMessageLanguage{});
}

// The files in a folder: a failed run must leave none behind.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Where a program is installed, searched in PATH; tests that need one skip
// only when this finds nothing.
inline std::optional<std::string> toolPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

}  // namespace tav::test

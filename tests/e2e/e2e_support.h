// Shared pieces of the end-to-end tests: the built tool and simulator run as
// processes, output compared byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "console_lines.h"
#include "run_process.h"
#include "sim_process.h"

namespace tav::test {

inline RunResult runTool(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), TAV_BLE_PATH);
    return runProcess(args, options);
}

// A test image of `size` bytes in the test's temporary folder: byte i is
// i * 13 + 5, so misplaced or lost pieces show.
inline std::string imageByte(size_t i) {
    return std::string(1, static_cast<char>(i * 13 + 5));
}

// Test programs running side by side write the same files: each is written
// beside its place and renamed into it, so a reader never sees one cut short.
inline std::string replaceFile(const std::string& path, const std::string& content) {
    const std::string written = path + ".part" + std::to_string(::getpid());
    std::ofstream(written, std::ios::binary) << content;
    std::filesystem::rename(written, path);
    return path;
}

inline std::string writeImage(const std::string& name, size_t size) {
    std::string content;
    content.reserve(size);
    for (size_t i = 0; i < size; ++i)
        content += imageByte(i);
    return replaceFile(::testing::TempDir() + name, content);
}

// Upper-case hex text of bytes, as the simulator's dump writes flash data.
inline std::string hexOf(const std::string& data) {
    return hexText(ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

// How many commands with opcode the simulator heard, by its dump's counts
// (its list of commands keeps the last ones only).
inline size_t countCommands(const nlohmann::json& dump, uint16_t opcode) {
    for (const auto& entry : dump["command_counts"]) {
        if (entry["opcode"] == opcode)
            return entry["count"].get<size_t>();
    }
    return 0;
}

// The bytes the simulator's flash holds, by its dump.
inline size_t storedBytes(const nlohmann::json& dump) {
    size_t stored = 0;
    for (const auto& block : dump["flash"])
        stored += block["data"].get<std::string>().size() / 2;
    return stored;
}

class EndToEnd : public ::testing::Test {
  protected:
    // Build times print in local time; pin the zone so expectations hold.
    static void SetUpTestSuite() { ::setenv("TZ", "UTC", 1); }
};

}  // namespace tav::test

// tav_ble.exe run under Wine by the end-to-end tests, and the files they hand
// it: Linux paths as the Windows program sees them (drive Z: is the Linux
// root in every Wine prefix).
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "run_process.h"

namespace tav::test {

inline RunResult runWindowsTool(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), {TAV_WINE_PATH, TAV_BLE_EXE_PATH});
    RunOptions withStart = options;
    withStart.timeout += 60;  // Wine's own start, seconds on a busy machine
    return runProcess(args, withStart);
}

// "/tmp/a/b" as "Z:\tmp\a\b".
inline std::string windowsPath(std::string linuxPath) {
    std::replace(linuxPath.begin(), linuxPath.end(), '/', '\\');
    return "Z:" + linuxPath;
}

inline void writeBytes(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

inline Bytes patternedImage(size_t size) {
    Bytes image;
    for (size_t i = 0; i < size; ++i)
        image.push_back(static_cast<uint8_t>(i * 13 + 5));
    return image;
}

}  // namespace tav::test

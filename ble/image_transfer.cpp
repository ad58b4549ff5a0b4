// loadFileFunc: read a firmware file (unwrapping a packed container for the
// bootloader), place it against the adapter's flash window and write it in
// 32-byte flash-write commands under a progress bar.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "aux/console.h"
#include "ble.h"
#include "log/logging.h"
#include "sign.h"

namespace tav {
namespace {

constexpr size_t kPieceSize = 32;

std::optional<Bytes> readWholeFile(const std::string& filename) {
    std::error_code ec;
    if (std::filesystem::is_directory(filename, ec)) {
        return std::nullopt;
    }
    std::ifstream file(filename, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    return data;
}

bool isPowerOfTwo(uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// The start address that makes the page-aligned image end at the window's
// end; nothing (logged) when the window cannot take it.
std::optional<uint32_t> placeInWindow(uint64_t size, uint32_t base_min, uint32_t base_max,
                                      uint32_t page_size) {
    if (base_min > base_max) {
        log::critical("Invalid image_base_max or image_base_min");
        return std::nullopt;
    }
    // The alignment mask only works for a power-of-two page size.
    if (!isPowerOfTwo(page_size)) {
        log::critical("Invalid page_size " + std::to_string(page_size) +
                      ": the flash page size must be a power of two");
        return std::nullopt;
    }
    const uint64_t aligned = (size + page_size - 1) & ~(static_cast<uint64_t>(page_size) - 1);
    if (static_cast<uint64_t>(base_max - base_min) < aligned) {
        log::critical("The file size is too large");
        return std::nullopt;
    }
    return static_cast<uint32_t>(base_max - aligned);
}

}  // namespace

std::optional<uint32_t> BleClass::loadFileFunc(const std::string& filename, uint32_t adress,
                                               std::optional<uint32_t> image_base_min,
                                               std::optional<uint32_t> image_base_max,
                                               std::optional<uint32_t> page_size, bool boot) {
    std::optional<Bytes> data = readWholeFile(filename);
    if (!data) {
        log::critical("Invalid open file");
        return std::nullopt;
    }
    if (boot) {
        auto decoded = TAVProgSign::decoder(*data, TAVProgMessageLanguage());
        if (decoded.error != TAVProgSign::ERROR_OK || !decoded.pktav_data) {
            log::critical("Invalid pktav file");
            return std::nullopt;
        }
        data = std::move(*decoded.pktav_data);
    }
    finallizeStepStatus("Openning file", "OK");

    const uint64_t size = data->size();
    uint32_t start = adress;
    if (image_base_min && image_base_max && page_size) {
        const auto placed = placeInWindow(size, *image_base_min, *image_base_max, *page_size);
        if (!placed) {
            return std::nullopt;
        }
        start = *placed;
    }

    const ByteView image(*data);
    for (size_t offset = 0; offset < size; offset += kPieceSize) {
        printStatus("Writing data",
                    static_cast<double>(offset) * 100.0 / static_cast<double>(size));
        const ByteView piece = image.subspan(offset, std::min(kPieceSize, size - offset));
        if (!writeNVM(static_cast<uint32_t>(start + offset), piece)) {
            return std::nullopt;
        }
    }
    finallizeStepStatus("Writing data", "OK");
    return start;
}

}  // namespace tav

// loadFileFunc: read a firmware file (unwrapping a packed container for the
// bootloader), place it against the adapter's flash window and write it in
// 32-byte flash-write commands under a progress bar.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aux/console.h"
#include "ble.h"
#include "image_file.h"
#include "log/logging.h"
#include "sign.h"

namespace tav {
namespace {

constexpr size_t kPieceSize = 32;

// The image bytes; nothing (logged) when the file cannot be used.
std::optional<Bytes> readWholeFile(const std::string& filename) {
    Bytes data;
    if (const auto why = readImageFile(filename, data)) {
        log::error("Cannot use " + filename + " as an image: " + *why);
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
        char limits[160];
        std::snprintf(limits, sizeof limits,
                      "the image takes %llu bytes in whole pages of %u; the adapter's window "
                      "0x%08X to 0x%08X holds %u",
                      static_cast<unsigned long long>(aligned), page_size, base_min, base_max,
                      base_max - base_min);
        log::error(limits);
        return std::nullopt;
    }
    return static_cast<uint32_t>(base_max - aligned);
}

// "STATUS_LAST_STATUS_VENDOR (vendor status 0x0003)" and the like: the
// transport's verdict, with the adapter's own codes where it sent them.
std::string answerText(const VendorAnswer& answer) {
    std::string text(bleStatusName(answer.status));
    char code[48];
    if (answer.opcode_status && *answer.opcode_status != 0) {
        std::snprintf(code, sizeof code, " (command status 0x%02X)", *answer.opcode_status);
        text += code;
    } else if (answer.vendor_status && *answer.vendor_status != 0) {
        std::snprintf(code, sizeof code, " (vendor status 0x%04X)", *answer.vendor_status);
        text += code;
    }
    return text;
}

// Another chip family's bootloader would leave the board unable to start.
// Only families both sides name are compared; the chip within a family and
// the image type are the adapter's to judge.
bool containerFitsBoard(const PktavDecodeResult& decoded,
                        const std::optional<std::string>& board_family) {
    const auto& dict = decoded.pktav_dict;
    if (!board_family || !dict || !dict->family_name || *dict->family_name == *board_family) {
        return true;
    }
    log::critical("the container is for the chip family " + *dict->family_name + ", the board is " +
                  *board_family + ": nothing was written (give --force to write it anyway)");
    return false;
}

}  // namespace

void BleClass::logFailedWrite(uint32_t address, size_t piece, size_t pieces, size_t length,
                              const VendorAnswer& answer) const {
    char where[96];
    std::snprintf(where, sizeof where, "Flash write at 0x%08X (piece %zu of %zu, %zu bytes)",
                  address, piece + 1, pieces, length);
    if (hci_.interrupted()) {
        log::info(std::string(where) + " interrupted");
        return;
    }
    log::error(std::string(where) + " failed: " + answerText(answer));
}

std::optional<uint32_t> BleClass::loadFileFunc(const std::string& filename, uint32_t adress,
                                               std::optional<uint32_t> image_base_min,
                                               std::optional<uint32_t> image_base_max,
                                               std::optional<uint32_t> page_size, bool boot,
                                               const std::optional<std::string>& board_family) {
    std::optional<Bytes> data = readWholeFile(filename);
    if (!data) {
        log::critical("Invalid open file");
        return std::nullopt;
    }
    if (imageObserver_) {
        imageObserver_(*data);
    }
    if (boot) {
        auto decoded = TAVProgSign::decoder(*data, TAVProgMessageLanguage());
        if (decoded.error != TAVProgSign::ERROR_OK || !decoded.pktav_data) {
            log::critical("Invalid pktav file");
            const std::string why = decoded.error_str.value_or("");
            log::error("the container cannot be used: " +
                       (why.empty() ? "it holds no image" : why));
            return std::nullopt;
        }
        if (!containerFitsBoard(decoded, board_family)) {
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
        tellTransfer(offset, size);
        const ByteView piece = image.subspan(
            offset, static_cast<size_t>(std::min<uint64_t>(kPieceSize, size - offset)));
        const auto address = static_cast<uint32_t>(start + offset);
        const VendorAnswer answer = writeNVMAnswer(address, piece);
        if (answer.status != BleStatus::STATUS_SUCCESS) {
            logFailedWrite(address, offset / kPieceSize, (size + kPieceSize - 1) / kPieceSize,
                           piece.size(), answer);
            return std::nullopt;
        }
    }
    tellTransfer(size, size);
    finallizeStepStatus("Writing data", "OK");
    return start;
}

}  // namespace tav

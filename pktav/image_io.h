// Image files in and out: raw binary, Intel HEX and Motorola S-record. HEX
// and S-record go through libsrecord; its failures come back as messages,
// never as a process exit or an exception.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav::pktav {

enum class ImageFormat { Binary, IntelHex, SRecord };

// The format named on the command line ("bin", "hex", "srec").
std::optional<ImageFormat> imageFormatNamed(std::string_view name);
// The format an extension suggests: .hex, .ihex and .ihx are Intel HEX;
// .srec, .s19, .s28, .s37 and .mot S-record; anything else binary.
ImageFormat imageFormatOfPath(const std::filesystem::path& path);

// The bytes of a file, or why it could not be read.
struct FileBytes {
    std::optional<Bytes> bytes;
    std::string error;
};
FileBytes readWholeFile(const std::filesystem::path& path);

// Flash contents of a HEX or S-record file: every byte from the lowest
// address on, gaps filled with FF.
struct FlashImage {
    uint32_t base_addr = 0;
    Bytes content;
};
struct FlashImageRead {
    std::optional<FlashImage> image;
    std::string error;
};
// Refuses malformed records, bad checksums, overlapping records, a file
// without data, and an address range of max_span bytes or more (checked
// before the range is filled in memory).
FlashImageRead readFlashImage(const std::filesystem::path& path, ImageFormat format,
                              size_t max_span);

// Writes content at base_addr in the format (binary ignores the address),
// under a temporary name in the same folder renamed at the end, so that a
// failure leaves no output file. The error, or nothing.
std::optional<std::string> writeImageFile(const std::filesystem::path& path, ImageFormat format,
                                          uint32_t base_addr, ByteView content);

}  // namespace tav::pktav

// Reading fields out of container bytes. Reads never leave the view: bytes
// missing at its end count as zero high-order bytes, as in tav_costruct_int.
#pragma once

#include <cstdint>
#include <string>

#include "aux/bytes.h"

namespace tav {

inline uint64_t readLittleEndian(ByteView data, size_t offset, size_t size) {
    return offset < data.size() ? tav_costruct_int(data.subspan(offset), size) : 0;
}

inline uint32_t readU32(ByteView data, size_t offset) {
    return static_cast<uint32_t>(readLittleEndian(data, offset, sizeof(uint32_t)));
}

// ASCII text of a name field: NUL bytes and bytes outside ASCII are dropped.
inline std::string asciiText(ByteView data) {
    std::string text;
    text.reserve(data.size());
    for (const uint8_t byte : data) {
        if (byte != 0 && byte < 0x80) {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

}  // namespace tav

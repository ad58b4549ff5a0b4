// Base64 (RFC 4648, with padding) for the bytes that travel inside the JSON
// messages of a job: an image, a program's output and its log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav {

std::string base64Encode(ByteView bytes);
inline std::string base64Encode(std::string_view text) {
    return base64Encode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// None for text that is not canonical padded base64 (a length that is not
// a multiple of 4, a foreign character, padding in the middle).
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace tav

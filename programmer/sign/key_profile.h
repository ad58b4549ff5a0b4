// The key profile: a JSON object whose "key" and "iv" members give the AES key
// and IV as hexadecimal text. Reading never throws: any failure, from an
// unreadable file to a wrong length, is simply "not a valid profile".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav {

struct KeyProfile {
    Bytes key;  // 32 bytes
    Bytes iv;   // 16 bytes
};

struct TAVProgSignKeyProfile {
    // The bytes of hex text, two digits per byte, ASCII whitespace allowed
    // between bytes (not inside one); nothing for anything else.
    static std::optional<Bytes> parseHexText(std::string_view text);
    // The profile held in a JSON text, when it is a valid one.
    static std::optional<KeyProfile> parseKeyProfile(std::string_view json_text);
    // The profile in a file, when the file reads and holds a valid one.
    static std::optional<KeyProfile> loadKeyProfile(const std::filesystem::path& path);
    // The JSON text of a profile, lower-case hex, that parseKeyProfile reads back.
    static std::string keyProfileJson(const KeyProfile& profile);
};

}  // namespace tav

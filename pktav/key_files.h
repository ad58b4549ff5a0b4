// The two text files a bootloader key pair is packed from.
//
// Both are hex text: two hex digits per byte, ASCII whitespace allowed
// between bytes, lines starting with '#' and empty lines ignored. A line may
// carry a label before a colon ("LABEL: 00 11 ..."); the label is skipped,
// which lets token files in the usual "NAME: hex" shape be used unchanged.
// The bytes of all lines are taken in file order:
//   - encryption-key file: the 16-byte bootloader encryption key;
//   - signing-token file: the 64 bytes of the signing public key, the
//     32-byte X coordinate followed by the 32-byte Y coordinate.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav::pktav {

// The bytes of a key file's text, or nothing when a line is not hex text.
std::optional<Bytes> parseKeyFileText(std::string_view text);

struct KeyPairFiles {
    Bytes encryption_key;  // 16 bytes
    Bytes signing_x;       // 32 bytes
    Bytes signing_y;       // 32 bytes
    Bytes file_bytes;      // both files' bytes, encryption-key file first
};

struct KeyPairRead {
    std::optional<KeyPairFiles> keys;
    std::string error;
};

// The two files' text as this module reads them back.
std::string encryptionKeyText(ByteView encryption_key);
std::string signingTokenText(ByteView signing_x, ByteView signing_y);

KeyPairRead readKeyPairFiles(const std::filesystem::path& encryption_key_file,
                             const std::filesystem::path& signing_token_file);

}  // namespace tav::pktav

/*
 * Turns hex-text key files into the bytes of a key pair and produces such text from key bytes.
 * Both files take the same path: read whole, parse line by line, then check the exact length, so
 * that the signing bytes can be cut into X and Y without further checks. The first failure ends
 * the read with a message and no keys, and the signing file is not opened once the encryption file
 * has failed.
 */
#include "key_files.h"

#include "image_io.h"
#include "sign.h"

namespace tav::pktav {

namespace {

constexpr char COMMENT_MARK = '#';
constexpr char LABEL_END = ':';

// Newline is not in the set because the parser has already split on it; '\r' is, so files with
// CRLF line ends parse too.
std::string_view trimmed(std::string_view line) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!line.empty() && is_space(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && is_space(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// Either both optionals are set and the error is empty, or both are empty and the error says why.
struct KeyFileBytes {
    std::optional<Bytes> file;  // as read
    std::optional<Bytes> key;   // as parsed
    std::string error;
};

KeyFileBytes readKeyFile(const std::filesystem::path& path, size_t length, const char* what) {
    FileBytes read = readWholeFile(path);
    if (!read.bytes) {
        return {std::nullopt, std::nullopt, read.error};
    }
    const std::string text(read.bytes->begin(), read.bytes->end());
    std::optional<Bytes> key = parseKeyFileText(text);
    if (!key) {
        return {std::nullopt, std::nullopt, path.string() + ": not hex text"};
    }
    // Counts the bytes of all lines together. A file with only comments parses successfully to
    // zero bytes and is turned down here.
    if (key->size() != length) {
        return {std::nullopt, std::nullopt,
                path.string() + ": " + what + " is " + std::to_string(length) +
                    " bytes, the file holds " + std::to_string(key->size())};
    }
    return {std::move(read.bytes), std::move(key), {}};
}

}  // namespace

std::optional<Bytes> parseKeyFileText(std::string_view text) {
    Bytes bytes;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        // Must run before any continue, or a skipped line would be found again forever. A last
        // line without a newline gives npos and empties the view.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == COMMENT_MARK) {
            continue;
        }
        // Only the first colon counts: "KEY: 00 11" leaves " 00 11". Comment lines never get here,
        // so a colon in them is harmless.
        const size_t label_end = line.find(LABEL_END);
        if (label_end != std::string_view::npos) {
            line.remove_prefix(label_end + 1);
        }
        const std::optional<Bytes> line_bytes = TAVProgSignKeyProfile::parseHexText(line);
        if (!line_bytes) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), line_bytes->begin(), line_bytes->end());
    }
    return bytes;
}

std::string encryptionKeyText(ByteView encryption_key) {
    return "# Bootloader encryption key, 16 bytes\nKEY: " +
           hexText(encryption_key, HexDigits::Upper, " ") + "\n";
}

std::string signingTokenText(ByteView signing_x, ByteView signing_y) {
    return "# Bootloader signing public key, X then Y, 32 bytes each\nX: " +
           hexText(signing_x, HexDigits::Upper, " ") +
           "\nY: " + hexText(signing_y, HexDigits::Upper, " ") + "\n";
}

KeyPairRead readKeyPairFiles(const std::filesystem::path& encryption_key_file,
                             const std::filesystem::path& signing_token_file) {
    using Packer = TAVProgSignPacker;
    KeyFileBytes encryption =
        readKeyFile(encryption_key_file, Packer::KEY_ENCRYPTION_SIZE, "an encryption key");
    if (!encryption.key) {
        return {std::nullopt, encryption.error};
    }
    KeyFileBytes signing = readKeyFile(signing_token_file, 2 * Packer::KEY_SIGNING_COORDINATE_SIZE,
                                       "a signing public key (X then Y)");
    if (!signing.key) {
        return {std::nullopt, signing.error};
    }
    KeyPairFiles keys;
    keys.encryption_key = std::move(*encryption.key);
    const auto y_start = signing.key->begin() + Packer::KEY_SIGNING_COORDINATE_SIZE;
    keys.signing_x = Bytes(signing.key->begin(), y_start);
    keys.signing_y = Bytes(y_start, signing.key->end());
    // Takes the raw text, comments and labels included, not the parsed key bytes.
    keys.file_bytes = std::move(*encryption.file);
    keys.file_bytes.insert(keys.file_bytes.end(), signing.file->begin(), signing.file->end());
    return {std::move(keys), {}};
}

}  // namespace tav::pktav

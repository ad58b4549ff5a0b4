/*
 * Converts key profiles between JSON text and raw key bytes. Loading reads the file into a string,
 * parses it as JSON and passes each member through the hex parser and a length check. An empty
 * optional from any of these steps travels up unchanged, so a caller learns that the profile is
 * unusable but not why.
 */
#include "sign/key_profile.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sign/aes_ctr.h"

namespace tav {

namespace {

constexpr int NOT_HEX = -1;

// Gives 0 to 15, or NOT_HEX, which no digit can produce.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return NOT_HEX;
}

// A fixed set, so the result does not depend on the locale as std::isspace does.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The hex member's bytes when it is a string of the wanted length.
std::optional<Bytes> hexMember(const nlohmann::json& object, const char* name, size_t length) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    std::optional<Bytes> bytes =
        TAVProgSignKeyProfile::parseHexText(it->get_ref<const std::string&>());
    if (!bytes || bytes->size() != length) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// "0a 1B" gives the bytes 0A 1B, while "0 a" fails because the space is taken as the second digit
// of a pair. Empty text gives an empty array, not a failure; hexMember's length check turns that
// away.
std::optional<Bytes> TAVProgSignKeyProfile::parseHexText(std::string_view text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    size_t at = 0;
    while (at < text.size()) {
        if (isAsciiSpace(text[at])) {
            ++at;
            continue;
        }
        // A lone last digit has no partner, and reading one would run past the view.
        if (at + 1 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexDigit(text[at]);
        const int low = hexDigit(text[at + 1]);
        if (high == NOT_HEX || low == NOT_HEX) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        at += 2;
    }
    return bytes;
}

std::optional<KeyProfile> TAVProgSignKeyProfile::parseKeyProfile(std::string_view json_text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const nlohmann::json document =
        nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (!document.is_object()) {  // also what a failed parse gives (discarded)
        return std::nullopt;
    }
    std::optional<Bytes> key = hexMember(document, "key", TAVProgSignAesCtr::AES_KEY_SIZE);
    std::optional<Bytes> iv = hexMember(document, "iv", TAVProgSignAesCtr::AES_IV_SIZE);
    if (!key || !iv) {
        return std::nullopt;
    }
    return KeyProfile{std::move(*key), std::move(*iv)};
}

std::optional<KeyProfile> TAVProgSignKeyProfile::loadKeyProfile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    // An empty file gets this far as an empty string and fails in the JSON parse.
    return parseKeyProfile(text.str());
}

// Lengths are not checked here; parseKeyProfile accepts the text again only if key and IV have
// their AES sizes.
std::string TAVProgSignKeyProfile::keyProfileJson(const KeyProfile& profile) {
    nlohmann::json document = nlohmann::json::object();
    document["key"] = hexText(profile.key, HexDigits::Lower);
    document["iv"] = hexText(profile.iv, HexDigits::Lower);
    return document.dump();
}

}  // namespace tav

#include "log/peer_text.h"

#include <cstdint>
#include <cstdio>

namespace tav::log {
namespace {

void appendHex(std::string& out, uint8_t byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

// The length of the well-formed UTF-8 sequence (2 to 4 bytes) at the start
// of text, or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const uint8_t lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        const uint8_t second = byte(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        const uint8_t second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// C1 controls (U+0080 to U+009F) are two bytes in UTF-8, C2 80 to C2 9F; a
// terminal may take them for escape sequences too.
bool isC1Control(std::string_view sequence) {
    return sequence.size() == 2 && static_cast<uint8_t>(sequence[0]) == 0xC2 &&
           static_cast<uint8_t>(sequence[1]) <= 0x9F;
}

// Characters that change how the text around them is laid out: the line
// and paragraph separators (a viewer may start a new line there, forging
// one) and the bidirectional marks, embeddings, overrides and isolates
// (which can show a line's parts in another order than they were written).
bool isLayoutMark(std::string_view sequence, char32_t& code) {
    if (sequence.size() == 2) {
        code = (static_cast<uint8_t>(sequence[0]) & 0x1F) << 6 |
               (static_cast<uint8_t>(sequence[1]) & 0x3F);
        return code == 0x061C;
    }
    if (sequence.size() != 3)
        return false;
    code = (static_cast<uint8_t>(sequence[0]) & 0x0F) << 12 |
           (static_cast<uint8_t>(sequence[1]) & 0x3F) << 6 |
           (static_cast<uint8_t>(sequence[2]) & 0x3F);
    return code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

void appendCodePoint(std::string& out, char32_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(code));
    out += text;
}

}  // namespace

std::string peerText(std::string_view text, size_t maxBytes) {
    const bool cut = text.size() > maxBytes;
    if (cut) {
        text = text.substr(0, maxBytes);
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (const size_t length = utf8SequenceLength(text.substr(i)); length == 0) {
            appendHex(out, byte);
        } else if (isC1Control(text.substr(i, length))) {
            appendHex(out, byte);
            appendHex(out, static_cast<uint8_t>(text[i + 1]));
            i += length;
            continue;
        } else if (char32_t code = 0; isLayoutMark(text.substr(i, length), code)) {
            appendCodePoint(out, code);
            i += length;
            continue;
        } else {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    if (cut) {
        out += "...";
    }
    return out;
}

std::string terminalSafeText(std::string_view text, std::string_view allowed) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const bool control = byte < 0x20 || byte == 0x7F;
        if (control && allowed.find(static_cast<char>(byte)) == std::string_view::npos) {
            appendHex(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && isC1Control(text.substr(i, 2))) {
            appendHex(out, byte);
            appendHex(out, static_cast<uint8_t>(text[++i]));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace tav::log

/*
 * Reads and writes the token entry of a comma-separated subprotocol header. The readers share one
 * walk over the trimmed entries, and building an entry reverses the alphabet and padding steps of
 * reading one.
 */
#include "remote/page_protocol.h"

#include <algorithm>

#include "remote/base64.h"

namespace tav {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Calls visit with each entry of a comma-separated header value until it
// returns true; true when one did.
template <class Visit>
bool anyEntry(std::string_view header, Visit visit) {
    while (true) {
        // For the last entry comma is npos, so substr takes the rest.
        const auto comma = header.find(',');
        if (visit(trimmed(header.substr(0, comma))))
            return true;
        if (comma == std::string_view::npos)
            return false;
        header.remove_prefix(comma + 1);
    }
}

}  // namespace

bool offersSubprotocol(std::string_view header, std::string_view subprotocol) {
    return anyEntry(header, [&](std::string_view entry) { return entry == subprotocol; });
}

bool offersPageToken(std::string_view header) {
    return anyEntry(header, [](std::string_view entry) {
        return entry.substr(0, PAGE_TOKEN_PREFIX.size()) == PAGE_TOKEN_PREFIX;
    });
}

std::optional<std::string> pageToken(std::string_view header) {
    std::optional<std::string> token;
    anyEntry(header, [&](std::string_view entry) {
        // False moves on to the next entry. The first entry with the prefix ends the search even
        // when its token is unusable.
        if (entry.substr(0, PAGE_TOKEN_PREFIX.size()) != PAGE_TOKEN_PREFIX)
            return false;
        std::string text(entry.substr(PAGE_TOKEN_PREFIX.size()));
        // Must come before the replacements, which would make these characters indistinguishable
        // from translated ones.
        if (text.find_first_of("+/=") != std::string::npos)
            return true;  // not base64url: no token
        std::replace(text.begin(), text.end(), '-', '+');
        std::replace(text.begin(), text.end(), '_', '/');
        // Restores the dropped padding: 6 characters get 2 signs, 8 get none.
        text.append((4 - text.size() % 4) % 4, '=');
        if (const auto bytes = base64Decode(text); bytes && !bytes->empty())
            token.emplace(bytes->begin(), bytes->end());
        return true;
    });
    return token;
}

std::string pageTokenSubprotocol(std::string_view token) {
    std::string text = base64Encode(token);
    // For an empty text npos + 1 wraps to 0 and nothing is erased.
    text.erase(text.find_last_not_of('=') + 1);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return std::string(PAGE_TOKEN_PREFIX) + text;
}

}  // namespace tav

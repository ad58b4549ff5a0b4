// How the page (the tool in a browser) opens a connection to a serial
// service. A browser's WebSocket sends no headers of the page's choosing and
// hides the HTTP status of a refused handshake, so:
//  - the page offers the subprotocol "tav-ble" and, with a token, a second
//    one that carries it: "tav-ble.bearer." and the token in unpadded
//    base64url (a subprotocol is an HTTP token: no blanks, no "=" or "/");
//  - a service that will not take such a page completes the upgrade and
//    closes at once with the close code 4000 + the HTTP status it would have
//    answered (4401, 4403, 4503) and its reason, before any message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

inline constexpr std::string_view PAGE_SUBPROTOCOL = "tav-ble";
inline constexpr std::string_view PAGE_TOKEN_PREFIX = "tav-ble.bearer.";
inline constexpr int PAGE_REFUSAL_CLOSE_BASE = 4000;

// Whether the Sec-WebSocket-Protocol value offers the subprotocol.
bool offersSubprotocol(std::string_view header, std::string_view subprotocol);

// Whether the Sec-WebSocket-Protocol value offers a token at all.
bool offersPageToken(std::string_view header);

// The token offered in the Sec-WebSocket-Protocol value; none when none is
// offered or it is not unpadded base64url of a non-empty text.
std::optional<std::string> pageToken(std::string_view header);

// The subprotocol that carries token.
std::string pageTokenSubprotocol(std::string_view token);

}  // namespace tav

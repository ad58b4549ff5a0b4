// The shared secret of a remote serial-port service: the service requires
// it in every WebSocket opening handshake as "Authorization: Bearer TOKEN";
// the tool takes it from its environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// The client's token itself, in the environment.
inline constexpr const char* TOKEN_ENV = "TAV_BLE_TOKEN";
// Or a file that holds it.
inline constexpr const char* TOKEN_FILE_ENV = "TAV_BLE_TOKEN_FILE";

// A token, or why none could be had (error empty when none was asked for).
struct TokenResult {
    std::optional<std::string> token;
    std::string error;
};

// The file's text without trailing blanks and line ends. An empty token, an
// unreadable file or (when requirePrivate) a file that its group or others
// may read is refused with a reason. Windows keeps no mode bits: there the
// file must only be a regular file of one line.
TokenResult readTokenFile(const std::string& path, bool requirePrivate);

// TAV_BLE_TOKEN when set and not empty, else the file named by
// TAV_BLE_TOKEN_FILE; neither set gives no token and no error.
TokenResult clientTokenFromEnvironment();

// Equality of two secrets in a time that does not depend on where they
// first differ.
bool sameSecret(std::string_view presented, std::string_view expected);

// "Bearer TOKEN", the value of the Authorization header.
std::string bearerAuthorization(std::string_view token);

// The token of an Authorization header value "Bearer TOKEN" (the scheme in
// any case), or none for any other form.
std::optional<std::string_view> bearerToken(std::string_view authorization);

}  // namespace tav

/*
 * Decides from the upgrade request's headers whether a client may have a session. check() tests
 * the upgrade form, then the origin, then the token, and returns the first refusal it meets.
 * fromPage() admits nobody: it only tells whether the request looks like the page's.
 */
#include "handshake_policy.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "remote/auth_token.h"
#include "remote/page_protocol.h"

namespace tav::service {
namespace http = boost::beast::http;

HandshakePolicy::HandshakePolicy(std::optional<std::string> token, std::vector<std::string> origins)
    : token_(std::move(token)), origins_(std::move(origins)) {}

std::optional<Refusal> HandshakePolicy::check(const UpgradeRequest& request) const {
    if (!boost::beast::websocket::is_upgrade(request)) {
        return Refusal{http::status::bad_request, "not a WebSocket upgrade"};
    }
    // A web page in a browser on this machine can reach a loopback service
    // too; browsers name the page's origin, which must be one allowed.
    if (const auto origin = request.find(http::field::origin); origin != request.end()) {
        const std::string value(origin->value());
        // The whole text must match: an origin with another scheme or port than the configured
        // value is refused.
        if (std::find(origins_.begin(), origins_.end(), value) == origins_.end()) {
            return Refusal{http::status::forbidden, "origin not allowed"};
        }
    }
    // With no token configured, the upgrade and origin checks above have still been applied.
    if (!token_) {
        return std::nullopt;
    }
    const auto authorization = request.find(http::field::authorization);
    const auto subprotocols = request.find(http::field::sec_websocket_protocol);
    std::optional<std::string> presented;
    // An Authorization header takes precedence: when no bearer token can be read from it, the
    // subprotocol is not tried and the refusal is "wrong token", not "no token".
    if (authorization != request.end()) {
        if (const auto bearer = bearerToken(authorization->value()))
            presented.emplace(*bearer);
    } else if (subprotocols != request.end() && offersPageToken(subprotocols->value())) {
        presented = pageToken(subprotocols->value());
    } else {
        return Refusal{http::status::unauthorized, "no token"};
    }
    // The test for an empty value must come first, since the comparison dereferences it.
    if (!presented || !sameSecret(*presented, *token_)) {
        return Refusal{http::status::unauthorized, "wrong token"};
    }
    return std::nullopt;
}

bool HandshakePolicy::fromPage(const UpgradeRequest& request) {
    const auto subprotocols = request.find(http::field::sec_websocket_protocol);
    return request.find(http::field::origin) != request.end() && subprotocols != request.end() &&
           offersSubprotocol(subprotocols->value(), PAGE_SUBPROTOCOL);
}

}  // namespace tav::service

#include "handshake_policy.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "remote/auth_token.h"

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
        if (std::find(origins_.begin(), origins_.end(), value) == origins_.end()) {
            return Refusal{http::status::forbidden, "origin not allowed"};
        }
    }
    if (!token_) {
        return std::nullopt;
    }
    const auto authorization = request.find(http::field::authorization);
    if (authorization == request.end()) {
        return Refusal{http::status::unauthorized, "no token"};
    }
    const auto presented = bearerToken(authorization->value());
    if (!presented || !sameSecret(*presented, *token_)) {
        return Refusal{http::status::unauthorized, "wrong token"};
    }
    return std::nullopt;
}

}  // namespace tav::service

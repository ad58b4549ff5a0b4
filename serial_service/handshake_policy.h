// Who may open a session: the checks on a client's WebSocket upgrade
// request, before the service takes it.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tav::service {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct Refusal {
    boost::beast::http::status status;
    std::string reason;  // for the log and the response body
};

class HandshakePolicy {
  public:
    // token: the secret every request must carry as "Authorization: Bearer
    // ...", or none to take anyone. origins: the Origin values accepted; a
    // request without Origin (every non-browser client) is not concerned.
    HandshakePolicy(std::optional<std::string> token, std::vector<std::string> origins);

    // Why the request may not become a session, or none when it may. The
    // token comes in the Authorization header or, from the page, in its
    // subprotocol (remote/page_protocol.h).
    std::optional<Refusal> check(const UpgradeRequest& request) const;

    // The page in a browser: it names an Origin and offers the page's
    // subprotocol. It learns a refusal from the close after the upgrade,
    // since its browser hides the HTTP answer.
    static bool fromPage(const UpgradeRequest& request);

  private:
    std::optional<std::string> token_;
    std::vector<std::string> origins_;
};

}  // namespace tav::service

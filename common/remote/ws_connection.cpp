/*
 * Turns a service's host text into an open WebSocket connection, plain or over TLS, and carries
 * text messages on it. connect() works in stages: parse the address, get the token, connect TCP,
 * shake hands for TLS on wss, then open the WebSocket. A stage that fails throws, so no later one
 * runs on its stream. ws_ holds one of two stream types, and reading, writing, closing and
 * aborting visit whichever is in place.
 */
#include "remote/ws_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "aux/environment.h"
#include "log/peer_text.h"
#include "remote/auth_token.h"
#include "remote/connect_failure_text.h"
#include "remote/trust_store.h"

namespace tav {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kPlainScheme = "ws://";
constexpr std::string_view kTlsScheme = "wss://";
constexpr std::string_view kPlainPort = "80";
constexpr std::string_view kTlsPort = "443";

// A TCP port number 1 to 65535, in decimal.
bool isPortNumber(std::string_view text) {
    // The length limit keeps stoul in range, and the digits test stops the sign or space it would
    // accept: "+80" fails here, while "00080" passes as 80.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const unsigned long value = std::stoul(std::string(text));
    return value >= 1 && value <= 65535;
}

// Brackets an IPv6 address so that its colons stay apart from the port's: ::1 with port 80 gives
// [::1]:80.
std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string text = address.to_string();
    return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(endpoint.port());
}

// Asks through the error_code overloads, so a socket that is already gone yields a placeholder
// instead of an exception.
std::string connectionTextOf(const tcp::socket& socket) {
    error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec)
        return "(endpoint unknown)";
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return "(endpoint unknown)";
    return endpointText(local) + " -> " + endpointText(remote);
}

// A failure the user must act on (a token, a certificate, a file): its text
// says what to change.
[[noreturn]] void refuse(const std::string& why) {
    throw ServiceConnectError(why, true);
}

// No token and no error is a valid result: the optional stays empty and the handshake carries no
// Authorization header.
std::optional<std::string> tokenForHandshake() {
    TokenResult token = clientTokenFromEnvironment();
    if (!token.error.empty()) {
        refuse(token.error + ": check " + TOKEN_FILE_ENV +
               "; it names the file holding the service's token");
    }
    return std::move(token.token);
}

std::unique_ptr<ssl::context> makeTlsContext() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    // Leaves TLS 1.2 as the lowest version the two sides can agree on.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
    // Without this a client handshake would succeed whatever chain the service shows. The callback
    // set in tlsHandshake() adds the host name check to it.
    context->set_verify_mode(ssl::verify_peer);
    error_code ec;
    // OpenSSL opens a UTF-8 name through the wide calls on Windows.
    if (const auto file = environmentText(CA_FILE_ENV)) {
        // A named file replaces the system's store rather than adding to it: a service certified
        // by a public root then fails unless the file holds that root.
        context->load_verify_file(*file, ec);
        if (ec) {
            refuse("CA file " + *file + " (" + CA_FILE_ENV + "): " + ec.message());
        }
    } else {
        useSystemTrustStore(*context, ec);
        if (ec) {
            refuse("system trust store: " + ec.message());
        }
    }
    return context;
}

[[noreturn]] void fail(std::string_view hostText, const ConnectFailure& failure) {
    using Stage = ConnectFailure::Stage;
    // Lookup, TCP and opening handshake failures pass false as the flag. A wrong host, an
    // untrusted chain, a TLS failure and a refusal pass true, as refuse() does.
    const bool network = failure.stage == Stage::Resolve || failure.stage == Stage::Connect ||
                         failure.stage == Stage::Handshake;
    throw ServiceConnectError(connectFailureText(hostText, failure), !network);
}

// Called from coroutines with plain values: GCC 12 mishandles a temporary
// aggregate built in a coroutine's frame.
[[noreturn]] void fail(std::string_view hostText, const error_code& code,
                       ConnectFailure::Stage stage) {
    ConnectFailure failure;
    failure.stage = stage;
    failure.code = code;
    fail(hostText, failure);
}

asio::awaitable<void> connectTcp(beast::tcp_stream& stream, tcp::resolver& resolver,
                                 const std::string& hostText, const ServiceEndpoint& service,
                                 std::chrono::milliseconds limit) {
    using Stage = ConnectFailure::Stage;
    Stage stage = Stage::Connect;
    // The deadline counts from before the lookup, so time spent there is taken from the connect.
    // All addresses found share what is left.
    stream.expires_after(limit);
    error_code not_numeric;
    const auto address = asio::ip::make_address(service.address, not_numeric);
    error_code failed;
    if (!not_numeric) {
        // parseServiceHost() lets through a default port or 1 to 65535, so neither the conversion
        // nor the narrowing can fail.
        const auto port = static_cast<unsigned short>(std::stoul(service.port));
        std::tie(failed) = co_await stream.async_connect(tcp::endpoint(address, port),
                                                         asio::as_tuple(asio::use_awaitable));
    } else {
        auto [resolve_failed, found] = co_await resolver.async_resolve(
            service.address, service.port, asio::as_tuple(asio::use_awaitable));
        // Where it failed is known here; its code alone cannot tell (on
        // Windows a lookup's codes are of the same category as a refusal's).
        failed = resolve_failed;
        if (failed) {
            stage = Stage::Resolve;
        } else {
            std::tie(failed, std::ignore) =
                co_await stream.async_connect(found, asio::as_tuple(asio::use_awaitable));
        }
    }
    if (failed) {
        fail(hostText, failed, stage);
    }
    // Requests are single small messages that a caller waits on: send each
    // at once rather than hold it for the acknowledgement of the last.
    error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
}

// Why the TLS handshake failed: the chain's verification result, the host
// name check that our callback recorded, or the handshake itself.
ConnectFailure tlsFailure(SSL* session, const std::string& nameMismatch, const error_code& ec) {
    using Stage = ConnectFailure::Stage;
    // A chain that verifies but names another host fails in our callback,
    // which leaves the verifier no reason of its own to give.
    if (!nameMismatch.empty()) {
        return {.stage = Stage::WrongHost, .detail = nameMismatch};
    }
    // X509_V_OK here means the chain was not the cause, so the handshake's own error code is
    // passed on instead.
    const long result = SSL_get_verify_result(session);
    if (result != X509_V_OK) {
        return {.stage = Stage::Untrusted, .detail = X509_verify_cert_error_string(result)};
    }
    return {.stage = Stage::Tls, .code = ec};
}

asio::awaitable<void> tlsHandshake(WssStream& ws, const std::string& hostText,
                                   const ServiceAddress& address, std::chrono::milliseconds limit) {
    auto& tls = ws.next_layer();
    const std::string& name = address.endpoint.address;
    error_code not_numeric;
    // Parsed for the error code alone: when it is set, the text is a host name and not an address.
    asio::ip::make_address(name, not_numeric);
    // Server Name Indication takes host names only, never addresses.
    if (not_numeric && SSL_set_tlsext_host_name(tls.native_handle(), name.c_str()) != 1) {
        refuse("TLS: cannot name host " + name);
    }
    auto mismatch = std::make_shared<std::string>();
    // The TLS stream keeps this callback beyond this coroutine's frame, so it owns the name and
    // shares the mismatch string instead of referring to locals.
    tls.set_verify_callback([check = ssl::host_name_verification(name), mismatch, name](
                                bool preverified, ssl::verify_context& context) mutable {
        const bool ok = check(preverified, context);
        // A chain that failed by itself is not recorded as a wrong name, so tlsFailure() goes on
        // to report the chain's own result.
        if (preverified && !ok) {
            *mismatch = name;
        }
        return ok;
    });
    // Gives the handshake its own full limit; otherwise the deadline set for the TCP connect would
    // still be running.
    beast::get_lowest_layer(ws).expires_after(limit);
    const auto [ec] =
        co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        fail(hostText, tlsFailure(tls.native_handle(), *mismatch, ec));
    }
}

// What a refusing service says in its answer's body, as one short line.
std::string firstLine(std::string_view body) {
    constexpr size_t kLongest = 200;
    // With no line break the search gives npos and the minimum is 200. "no\r\nmore" is cut to
    // "no", and a body that begins with a break gives an empty text.
    body = body.substr(0, std::min(body.find_first_of("\r\n"), kLongest));
    return log::peerText(body);
}

// Has to run before async_handshake, which applies the opening limit and calls the decorator.
template <class Ws>
void configure(Ws& ws, const WsLimits& limits, const std::optional<std::string>& token) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits.opening;
    timeouts.idle_timeout = limits.silence;
    // A quiet service that answers pings is kept. With a silence limit of 20 seconds a ping goes
    // out after 10, and the connection ends if nothing has come by 20.
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    // A longer message fails the read with an error, which bounds how far the read buffer can
    // grow.
    ws.read_message_max(limits.maxMessageBytes);
    if (token) {
        // The decorator stays in the stream after this call, so it holds the finished header value
        // and no reference to the token.
        ws.set_option(websocket::stream_base::decorator(
            [value = bearerAuthorization(*token)](websocket::request_type& request) {
                request.set(http::field::authorization, value);
            }));
    }
}

template <class Ws>
asio::awaitable<void> openingHandshake(Ws& ws, const std::string& hostText,
                                       const ServiceAddress& address, const WsLimits& limits,
                                       const std::optional<std::string>& token) {
    // The WebSocket layer keeps its own time limits from here on.
    beast::get_lowest_layer(ws).expires_never();
    configure(ws, limits, token);
    websocket::response_type response;
    // The Host header gets the authority as the user wrote it, without the scheme but with
    // brackets and port, such as [::1]:8080.
    const auto [ec] = co_await ws.async_handshake(response, address.authority, "/",
                                                  asio::as_tuple(asio::use_awaitable));
    // Declined means that an HTTP answer other than 101 arrived, so its status, reason and body
    // can be told. Other errors may leave the response empty, and just the code is passed on.
    if (ec == websocket::error::upgrade_declined) {
        fail(hostText, {.stage = ConnectFailure::Stage::Refused,
                        .status = response.result_int(),
                        .detail = log::peerText(response.reason()),
                        .said = firstLine(response.body()),
                        .tokenSent = token.has_value()});
    }
    if (ec) {
        fail(hostText, {.stage = ConnectFailure::Stage::Handshake, .code = ec});
    }
}

// Ends the connection with no closing handshake. A pending lookup, connect, handshake, read or
// write completes with an error, which lets the coroutine waiting on it finish. It can run twice
// on one stream: from the failed reader, then from the sender at the stop.
template <class Ws>
void abortStream(Ws& ws, tcp::resolver& resolver) {
    resolver.cancel();
    beast::get_lowest_layer(ws).cancel();
    beast::get_lowest_layer(ws).close();
}

template <class Ws>
asio::awaitable<void> closeStream(Ws& ws, std::chrono::milliseconds limit) {
    // Before the opening handshake is done, or once the stream has closed, there is no WebSocket
    // session to end.
    if (!ws.is_open()) {
        co_return;
    }
    websocket::stream_base::timeout timeouts{};
    // Reads the current options first so that the silence limit and pings from configure()
    // survive. The handshake limit also governs the closing handshake, so a service that never
    // answers the close holds the caller no longer than limit.
    ws.get_option(timeouts);
    timeouts.handshake_timeout = limit;
    ws.set_option(timeouts);
    // The result is dropped, as the caller is finished with the stream whether or not the service
    // answered.
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// Splits a host without scheme into address and port: "box" takes the default port, "box:81" gives
// box and 81, "[::1]:81" gives ::1 and 81. An IPv6 address needs its brackets: "fe80::1" splits at
// the first colon, and the remaining "::1" is refused as a port.
ServiceEndpoint parseServiceHost(std::string_view host, std::string_view defaultPort) {
    ServiceEndpoint endpoint;
    std::string_view rest;
    if (host.starts_with('[')) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) {
            throw std::invalid_argument("invalid service host '" + std::string(host) + "'");
        }
        endpoint.address = host.substr(1, close - 1);
        rest = host.substr(close + 1);
    } else {
        const size_t colon = host.find(':');
        endpoint.address = host.substr(0, colon);
        // The colon stays in rest so that "box:" is refused for its missing port instead of
        // passing as "box".
        rest = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
    }
    if (rest.empty()) {
        endpoint.port = defaultPort;
    } else if (rest.starts_with(':') && isPortNumber(rest.substr(1))) {
        endpoint.port = rest.substr(1);
    } else {
        throw std::invalid_argument("invalid service port in '" + std::string(host) + "'");
    }
    // Reached with no address by "", ":80" and "[]", whose port part is acceptable.
    if (endpoint.address.empty()) {
        throw std::invalid_argument("empty service host");
    }
    return endpoint;
}

ServiceAddress parseServiceAddress(std::string_view hostText) {
    ServiceAddress address;
    address.tls = hostText.starts_with(kTlsScheme);
    if (address.tls) {
        hostText.remove_prefix(kTlsScheme.size());
    } else if (hostText.starts_with(kPlainScheme)) {
        hostText.remove_prefix(kPlainScheme.size());
    }
    if (hostText.find('/') != std::string_view::npos) {
        throw std::invalid_argument("a service host takes no path: '" + std::string(hostText) +
                                    "'");
    }
    address.authority = hostText;
    address.endpoint = parseServiceHost(hostText, address.tls ? kTlsPort : kPlainPort);
    return address;
}

// Agrees with parseServiceAddress(), where a host without scheme also means a plain connection.
std::string serviceUri(std::string_view hostText) {
    if (hostText.starts_with(kTlsScheme) || hostText.starts_with(kPlainScheme)) {
        return std::string(hostText);
    }
    return std::string(kPlainScheme) + std::string(hostText);
}

// Starts with a plain stream, so abort() has something to act on even before connect() has chosen
// the type.
ServiceStream::ServiceStream(const asio::any_io_executor& executor)
    : executor_(executor), ws_(std::in_place_type<WsStream>, executor) {}

// Text and limits are taken by value because the coroutine can outlast the caller's temporaries
// while suspended.
asio::awaitable<void> ServiceStream::connect(tcp::resolver& resolver, std::string hostText,
                                             WsLimits limits) {
    const ServiceAddress address = parseServiceAddress(hostText);
    const std::optional<std::string> token = tokenForHandshake();
    // Kept for close(), which is given no limits of its own.
    closing_ = limits.handshake;
    if (!address.tls) {
        WsStream& ws = std::get<WsStream>(ws_);
        co_await connectTcp(beast::get_lowest_layer(ws), resolver, hostText, address.endpoint,
                            limits.connect);
        co_await openingHandshake(ws, hostText, address, limits, token);
        co_return;
    }
    tls_ = makeTlsContext();
    // Destroys the plain stream, on which nothing has been started yet. The context must exist
    // first, since the new stream is built from it.
    WssStream& ws = ws_.emplace<WssStream>(executor_, *tls_);
    co_await connectTcp(beast::get_lowest_layer(ws), resolver, hostText, address.endpoint,
                        limits.connect);
    co_await tlsHandshake(ws, hostText, address, limits.opening);
    co_await openingHandshake(ws, hostText, address, limits, token);
}

// Returns the error as a value, so the caller can tell a normal close from a loss without
// catching. Each message is appended to buffer, which the caller must consume before the next
// read.
asio::awaitable<std::tuple<error_code, size_t>> ServiceStream::read(beast::flat_buffer& buffer) {
    co_return co_await std::visit(
        [&](auto& ws) { return ws.async_read(buffer, asio::as_tuple(asio::use_awaitable)); }, ws_);
}

// Unlike read(), a failure throws. The text is referred to and not copied, so it must live until
// the write has completed, and a second write must not start before then.
asio::awaitable<void> ServiceStream::writeText(std::string_view text) {
    co_await std::visit(
        [&](auto& ws) {
            ws.text(true);
            return ws.async_write(asio::buffer(text.data(), text.size()), asio::use_awaitable);
        },
        ws_);
}

asio::awaitable<void> ServiceStream::close() {
    co_await std::visit([this](auto& ws) { return closeStream(ws, closing_); }, ws_);
}

// Visits the stream that is in place at the moment, so it works at any stage of connect().
void ServiceStream::abort(tcp::resolver& resolver) {
    std::visit([&](auto& ws) { abortStream(ws, resolver); }, ws_);
}

std::string ServiceStream::connectionText() {
    return std::visit(
        [](auto& ws) { return connectionTextOf(beast::get_lowest_layer(ws).socket()); }, ws_);
}

}  // namespace tav

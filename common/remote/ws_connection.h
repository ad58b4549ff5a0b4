// The client's WebSocket connection to a remote serial-port service, with
// every wait bounded: a dead or silent service must not hold a port's close
// (or a listing) for the library's default tens of seconds.
//
// A service is named by a host text: "host[:port]" or "ws://host[:port]"
// for a plain connection (port 80 by default), "wss://host[:port]" for TLS
// (port 443 by default), where the service's certificate must verify
// against the system's trust store, or against the PEM file named by
// TAV_BLE_CA_FILE, and must name the host. The opening handshake carries
// "Authorization: Bearer TOKEN" when the environment gives a token (see
// auth_token.h), and no Origin header.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "serialport/remote_backend.h"

namespace tav {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using WssStream =
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

// Names the PEM file of the certificates a wss:// service must verify
// against, instead of the system's trust store.
inline constexpr const char* CA_FILE_ENV = "TAV_BLE_CA_FILE";

// A service's JSON messages are small (a write of one flash block, a port
// list); anything far beyond this is a broken or hostile peer.
inline constexpr size_t REMOTE_MAX_MESSAGE_BYTES = 1 << 20;

struct WsLimits {
    std::chrono::milliseconds connect{3000};  // TCP connection
    // TLS and the opening handshake: what the service itself allows a
    // client, since a service under load (or far away) may well need more
    // than a second.
    std::chrono::milliseconds opening{5000};
    std::chrono::milliseconds handshake{1000};  // the closing handshake
    size_t maxMessageBytes = REMOTE_MAX_MESSAGE_BYTES;
    // Once open: a ping after half of it without a message, the end after
    // all of it. Only while a read is pending, which the reader of a remote
    // port and a job's client always have.
    std::chrono::milliseconds silence = REMOTE_SILENCE_LIMIT;
};

struct ServiceEndpoint {
    std::string address;
    std::string port;
};

// "host", "host:port" or "[v6 address]:port", without a scheme; the port
// defaults to defaultPort. Throws std::invalid_argument for an empty host or
// a port that is not a number.
ServiceEndpoint parseServiceHost(std::string_view host, std::string_view defaultPort = "80");

// A host text taken apart.
struct ServiceAddress {
    bool tls = false;
    std::string authority;  // the text after the scheme: the Host header
    ServiceEndpoint endpoint;
};

// Throws std::invalid_argument as parseServiceHost does.
ServiceAddress parseServiceAddress(std::string_view hostText);

// The URI for the log: the text as given when it has a scheme, else
// "ws://" + text.
std::string serviceUri(std::string_view hostText);

// One connection to a service, plain or TLS as its host text says; the
// reader and sender of a remote port and the host information exchange
// work on either through it. Not thread-safe: use it on its executor only.
class ServiceStream {
  public:
    explicit ServiceStream(const boost::asio::any_io_executor& executor);

    // Connects and completes the TLS and opening handshakes. Throws on
    // failure: std::invalid_argument for a bad host text, ServiceConnectError
    // (connect_failure_text.h) for the rest, its text naming the service's
    // address and port and what to do; needsAction() for a refusal by the
    // service, a certificate that does not verify and an unusable token or
    // CA file, not for the network and its time limits.
    // Takes its text and limits by value: the coroutine may outlive the
    // caller's temporaries.
    boost::asio::awaitable<void> connect(boost::asio::ip::tcp::resolver& resolver,
                                         std::string hostText, WsLimits limits);

    // One whole message into buffer; the error (none, closed, ...) and size.
    boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> read(
        boost::beast::flat_buffer& buffer);
    // One text message; throws boost::system::system_error on failure.
    // text must stay alive until the write completes.
    boost::asio::awaitable<void> writeText(std::string_view text);
    // The closing handshake, within the handshake limit; errors are of no
    // interest because the connection is gone either way.
    boost::asio::awaitable<void> close();
    // Ends whatever the stream is doing at once (connect, handshake, read)
    // by closing the socket; pending operations complete with an error.
    void abort(boost::asio::ip::tcp::resolver& resolver);

    // "local address:port -> remote address:port", for the log.
    std::string connectionText();

  private:
    boost::asio::any_io_executor executor_;
    std::unique_ptr<boost::asio::ssl::context> tls_;  // outlives the TLS stream
    std::variant<WsStream, WssStream> ws_;
    std::chrono::milliseconds closing_{1000};
};

}  // namespace tav

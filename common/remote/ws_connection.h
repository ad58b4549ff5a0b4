// The client's WebSocket connection to a remote serial-port service at
// "ws://" + host, with every wait bounded: a dead or silent service must not
// hold a port's close (or a listing) for the library's default tens of
// seconds.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tav {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// A service's JSON messages are small (a write of one flash block, a port
// list); anything far beyond this is a broken or hostile peer.
inline constexpr size_t REMOTE_MAX_MESSAGE_BYTES = 1 << 20;

struct WsLimits {
    std::chrono::milliseconds connect{3000};    // TCP connection
    std::chrono::milliseconds handshake{1000};  // opening and closing handshakes
    size_t maxMessageBytes = REMOTE_MAX_MESSAGE_BYTES;
};

struct ServiceEndpoint {
    std::string address;
    std::string port;
};

// "host", "host:port" or "[v6 address]:port"; the port defaults to 80 as in
// any ws:// URI. Throws std::invalid_argument for an empty host or a port
// that is not a number.
ServiceEndpoint parseServiceHost(std::string_view host);

// Connects and completes the opening handshake, with host as the Host
// header. Throws boost::system::system_error on failure. Takes its text and
// limits by value: the coroutine may outlive the caller's temporaries.
boost::asio::awaitable<void> connectWebSocket(WsStream& ws,
                                              boost::asio::ip::tcp::resolver& resolver,
                                              std::string host, WsLimits limits);

// The closing handshake, within the handshake limit; errors are of no
// interest because the connection is gone either way.
boost::asio::awaitable<void> closeWebSocket(WsStream& ws);

// Ends whatever the stream is doing at once (connect, handshake, read) by
// closing the socket; pending operations complete with an error.
void abortWebSocket(WsStream& ws, boost::asio::ip::tcp::resolver& resolver);

// "local address:port -> remote address:port", for the log.
std::string connectionText(WsStream& ws);

}  // namespace tav

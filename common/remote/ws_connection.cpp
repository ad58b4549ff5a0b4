#include "remote/ws_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace tav {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kDefaultPort = "80";

// A TCP port number 1 to 65535, in decimal.
bool isPortNumber(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const unsigned long value = std::stoul(std::string(text));
    return value >= 1 && value <= 65535;
}

std::string endpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string text = address.to_string();
    return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(endpoint.port());
}

void configure(WsStream& ws, const WsLimits& limits) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits.handshake;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.read_message_max(limits.maxMessageBytes);
}

}  // namespace

ServiceEndpoint parseServiceHost(std::string_view host) {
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
        rest = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
    }
    if (rest.empty()) {
        endpoint.port = kDefaultPort;
    } else if (rest.starts_with(':') && isPortNumber(rest.substr(1))) {
        endpoint.port = rest.substr(1);
    } else {
        throw std::invalid_argument("invalid service port in '" + std::string(host) + "'");
    }
    if (endpoint.address.empty()) {
        throw std::invalid_argument("empty service host");
    }
    return endpoint;
}

asio::awaitable<void> connectWebSocket(WsStream& ws, tcp::resolver& resolver, std::string host,
                                       WsLimits limits) {
    const ServiceEndpoint service = parseServiceHost(host);
    auto& tcp_stream = beast::get_lowest_layer(ws);
    tcp_stream.expires_after(limits.connect);
    boost::system::error_code not_numeric;
    const auto address = asio::ip::make_address(service.address, not_numeric);
    if (!not_numeric) {
        const auto port = static_cast<unsigned short>(std::stoul(service.port));
        const tcp::endpoint endpoint(address, port);
        co_await tcp_stream.async_connect(endpoint, asio::use_awaitable);
    } else {
        const auto found =
            co_await resolver.async_resolve(service.address, service.port, asio::use_awaitable);
        co_await tcp_stream.async_connect(found, asio::use_awaitable);
    }
    // The WebSocket layer keeps its own time limits from here on.
    tcp_stream.expires_never();
    configure(ws, limits);
    co_await ws.async_handshake(host, "/", asio::use_awaitable);
}

asio::awaitable<void> closeWebSocket(WsStream& ws) {
    if (!ws.is_open()) {
        co_return;
    }
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

void abortWebSocket(WsStream& ws, tcp::resolver& resolver) {
    resolver.cancel();
    beast::get_lowest_layer(ws).cancel();
    beast::get_lowest_layer(ws).close();
}

std::string connectionText(WsStream& ws) {
    boost::system::error_code ec;
    const auto& socket = beast::get_lowest_layer(ws).socket();
    const auto local = socket.local_endpoint(ec);
    if (ec)
        return "(endpoint unknown)";
    const auto remote = socket.remote_endpoint(ec);
    if (ec)
        return "(endpoint unknown)";
    return endpointText(local) + " -> " + endpointText(remote);
}

}  // namespace tav

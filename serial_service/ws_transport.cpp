/*
 * Carries one client's connection as WebSocket messages, over plain TCP or TLS behind one
 * interface. The accepted socket is tuned and given its layer, then the upgrade request is read as
 * HTTP, and the caller refuses it, accepts it, or has it accepted just to be closed with a reason.
 * Messages can pass only after an accept. Setup and reading throw their errors, a write returns
 * false, and the last steps of a refusal ignore them.
 */
#include "ws_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>
#include <type_traits>

#include "remote/page_protocol.h"

namespace tav::service {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;

namespace {

// An upgrade request is a few hundred bytes of headers and no body.
constexpr size_t kMaxUpgradeHeaderBytes = 8 * 1024;
constexpr int kSocketSendBufferBytes = 256 * 1024;
// A refused page gets nothing but the close: what it sends before its own
// close frame need not be big.
constexpr size_t kRefusedMessageBytes = 1024;
// A control frame carries at most 125 bytes, and the close code takes 2 of them.
constexpr size_t kMaxCloseReasonBytes = 123;

template <class Next>
class WsTransport final : public Transport {
  public:
    // The TLS handshake and shutdown exist only on the ssl stream, so they are chosen at compile
    // time; with a plain if, the tcp_stream version would not build.
    static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

    template <class... Args>
    explicit WsTransport(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    asio::awaitable<void> readUpgrade(UpgradeRequest& request) override {
        if constexpr (kTls) {
            co_await ws_.next_layer().async_handshake(ssl::stream_base::server,
                                                      asio::use_awaitable);
        }
        http::request_parser<http::string_body> parser;
        // Headers over 8 KiB, or a body, make the read fail, and the error is thrown to the
        // caller.
        parser.header_limit(kMaxUpgradeHeaderBytes);
        parser.body_limit(0);
        co_await http::async_read(ws_.next_layer(), buffer_, parser, asio::use_awaitable);
        request = parser.release();
    }

    asio::awaitable<void> refuse(const UpgradeRequest& request, const Refusal& refusal) override {
        http::response<http::string_body> response{refusal.status, request.version()};
        response.set(http::field::server, "tav_serial_service");
        response.set(http::field::content_type, "text/plain");
        response.keep_alive(false);
        response.body() = refusal.reason + "\n";
        response.prepare_payload();
        // as_tuple hands the error back instead of throwing it, so a client that is already gone
        // does not keep the code from reaching abort().
        co_await http::async_write(ws_.next_layer(), response, asio::as_tuple(asio::use_awaitable));
        if constexpr (kTls) {
            co_await ws_.next_layer().async_shutdown(asio::as_tuple(asio::use_awaitable));
        }
        abort();
    }

    asio::awaitable<void> accept(const UpgradeRequest& request,
                                 const ServiceLimits& limits) override {
        // The options must be in place before async_accept, which runs under the handshake limit
        // and sends the decorated response. With pings on, Beast pings a silent peer at half the
        // idle time and drops it at the full time: 30 and 60 seconds with the default limits.
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = limits.handshake;
        timeouts.idle_timeout = limits.idle;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        // A browser fails a connection whose answer chooses none of the
        // subprotocols it offered; the token's own is never echoed.
        const auto offered = request.find(http::field::sec_websocket_protocol);
        const bool page =
            offered != request.end() && offersSubprotocol(offered->value(), PAGE_SUBPROTOCOL);
        ws_.set_option(
            websocket::stream_base::decorator([page](websocket::response_type& response) {
                response.set(http::field::server, "tav_serial_service");
                if (page)
                    response.set(http::field::sec_websocket_protocol, PAGE_SUBPROTOCOL);
            }));
        ws_.read_message_max(limits.maxMessageBytes);
        co_await ws_.async_accept(request, asio::use_awaitable);
    }

    // Opens the WebSocket only to close it, because a browser shows a page the close code and
    // reason but not the HTTP status of a failed handshake. Status 503 becomes
    // PAGE_REFUSAL_CLOSE_BASE + 503.
    asio::awaitable<void> refuseOpened(const UpgradeRequest& request, const Refusal& refusal,
                                       const ServiceLimits& limits) override {
        ServiceLimits closing = limits;
        closing.maxMessageBytes = kRefusedMessageBytes;
        co_await accept(request, closing);
        // A close reason has room for 123 bytes.
        const websocket::close_reason reason(
            static_cast<websocket::close_code>(PAGE_REFUSAL_CLOSE_BASE +
                                               static_cast<int>(refusal.status)),
            refusal.reason.substr(0, kMaxCloseReasonBytes));
        co_await ws_.async_close(reason, asio::as_tuple(asio::use_awaitable));
        abort();
    }

    // set_option replaces all the timeouts at once, so the current ones are read first; otherwise
    // the handshake limit and the pings would be reset.
    void setIdleLimit(std::chrono::milliseconds limit) override {
        websocket::stream_base::timeout timeouts{};
        ws_.get_option(timeouts);
        timeouts.idle_timeout = limit;
        ws_.set_option(timeouts);
    }

    // Adds one whole message to the end of buffer; bytes left there from an earlier one stay in
    // front. Any error, the peer's close included, is thrown.
    asio::awaitable<void> read(beast::flat_buffer& buffer) override {
        co_await ws_.async_read(buffer, asio::use_awaitable);
    }

    // The text is not copied, so it must live until the write completes, and Beast allows only one
    // write at a time.
    asio::awaitable<bool> write(const std::string& text) override {
        ws_.text(true);
        auto [ec, size] =
            co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    // Closes the TCP socket beneath any TLS layer, with no close frame; operations still waiting
    // end with an error. Errors are ignored, so a second call does no harm.
    void abort() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().cancel(ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    asio::any_io_executor executor() override { return ws_.get_executor(); }

  private:
    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
};

using PlainTransport = WsTransport<beast::tcp_stream>;
using TlsTransport = WsTransport<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

std::unique_ptr<Transport> makeTransport(asio::ip::tcp::socket socket, ssl::context* tls) {
    // Requests and answers are small messages, each awaited by the other
    // side: holding them back for coalescing only adds delay.
    boost::system::error_code ignored;
    // A failure to set either option is ignored, since the connection works without them.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // What the kernel holds for a client that does not read counts against
    // the service as much as its outbox does.
    socket.set_option(asio::socket_base::send_buffer_size(kSocketSendBufferBytes), ignored);
    if (tls != nullptr) {
        return std::make_unique<TlsTransport>(beast::tcp_stream(std::move(socket)), *tls);
    }
    return std::make_unique<PlainTransport>(std::move(socket));
}

std::unique_ptr<ssl::context> makeTlsContext(const std::string& certFile,
                                             const std::string& keyFile) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    // With these versions off, TLS 1.2 is the oldest a client can use.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code ec;
    context->use_certificate_chain_file(certFile, ec);
    if (ec) {
        throw std::runtime_error("TLS certificate " + certFile + ": " + ec.message());
    }
    // Loaded after the certificate so that OpenSSL can compare the two: a key of the same type
    // that belongs to another certificate already fails here.
    context->use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) {
        throw std::runtime_error("TLS key " + keyFile + ": " + ec.message());
    }
    return context;
}

}  // namespace tav::service

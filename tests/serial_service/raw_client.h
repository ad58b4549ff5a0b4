// A bare WebSocket client for sending the service whatever a test likes:
// chosen handshake headers, messages it never reads the answers to. Every
// wait is bounded.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace tav::test {

struct Handshake {
    std::map<std::string, std::string> headers;  // added to the upgrade request
    // The socket's receive buffer, set before connecting: a small one makes
    // a client that reads nothing hold back the service's sending at once.
    std::optional<int> receiveBuffer;
};

class RawClient {
  public:
    // Connects to 127.0.0.1:port; throws when the handshake is not accepted.
    explicit RawClient(const std::string& host, const Handshake& handshake = {}) : ws_(io_) {
        if (const auto status = connect(host, handshake); status != 101)
            throw std::runtime_error("handshake answered " + std::to_string(status));
    }
    // The HTTP status that answered the upgrade request (101: accepted), 0
    // when there was no answer.
    static int handshakeStatus(const std::string& host, const Handshake& handshake = {}) {
        RawClient client;
        return client.connect(host, handshake);
    }
    ~RawClient() {
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(ws_).socket().close(ignored);
        io_.restart();
        io_.run_for(std::chrono::milliseconds(200));
    }

    // False when the connection is gone.
    // A write that has not ended within limit closes the connection.
    bool send(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::optional<boost::system::error_code> result;
        ws_.text(true);
        ws_.async_write(boost::asio::buffer(text),
                        [&](boost::system::error_code ec, size_t) { result = ec; });
        runUntil([&] { return result.has_value(); }, limit);
        return result && !*result;
    }

    // The next message, or none when none comes within limit or the
    // connection closed.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::optional<boost::system::error_code> result;
        buffer_.clear();
        ws_.async_read(buffer_, [&](boost::system::error_code ec, size_t) { result = ec; });
        runUntil([&] { return result.has_value(); }, limit);
        if (!result || *result)
            return std::nullopt;
        return boost::beast::buffers_to_string(buffer_.data());
    }

    // The subprotocol the service chose in its answer to the upgrade.
    const std::string& subprotocol() const { return subprotocol_; }
    // How the service closed the connection, once a receive found it closed.
    const boost::beast::websocket::close_reason& closeReason() const { return ws_.reason(); }

    boost::asio::ip::tcp::socket& socket() { return boost::beast::get_lowest_layer(ws_).socket(); }

  private:
    RawClient() : ws_(io_) {}

    int connect(const std::string& host, const Handshake& handshake) {
        const auto colon = host.rfind(':');
        const boost::asio::ip::tcp::endpoint endpoint(
            boost::asio::ip::make_address(host.substr(0, colon)),
            static_cast<unsigned short>(std::stoi(host.substr(colon + 1))));
        boost::system::error_code ec;
        auto& socket = boost::beast::get_lowest_layer(ws_).socket();
        if (handshake.receiveBuffer) {
            socket.open(endpoint.protocol(), ec);
            socket.set_option(
                boost::asio::socket_base::receive_buffer_size(*handshake.receiveBuffer), ec);
        }
        socket.connect(endpoint, ec);
        if (ec)
            return 0;
        ws_.set_option(boost::beast::websocket::stream_base::decorator(
            [headers = handshake.headers](boost::beast::websocket::request_type& request) {
                for (const auto& [name, value] : headers)
                    request.set(name, value);
            }));
        boost::beast::websocket::response_type response;
        std::optional<boost::system::error_code> result;
        ws_.async_handshake(response, host, "/",
                            [&](boost::system::error_code failure) { result = failure; });
        runUntil([&] { return result.has_value(); }, std::chrono::seconds(5));
        subprotocol_ = std::string(response[boost::beast::http::field::sec_websocket_protocol]);
        return result ? static_cast<int>(response.result_int()) : 0;
    }

    template <class Done>
    void runUntil(Done done, std::chrono::milliseconds limit) {
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_for(std::chrono::milliseconds(10));
            io_.restart();
        }
        if (!done())
            abandon(done);
    }

    // An operation that outlived its limit (a write to a service that has
    // stopped reading) still holds a handler that writes to its caller's
    // locals: the connection closes, and the handler runs now, before those
    // locals are gone, instead of in a later run of the loop.
    template <class Done>
    void abandon(Done done) {
        boost::system::error_code ignored;
        boost::beast::get_lowest_layer(ws_).socket().close(ignored);
        io_.restart();
        while (!done() && io_.run_one_for(std::chrono::milliseconds(200)) > 0)
            io_.restart();
    }

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::string subprotocol_;
};

}  // namespace tav::test

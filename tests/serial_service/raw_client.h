// A bare WebSocket client for sending the service whatever a test likes;
// every wait is bounded.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "remote/ws_connection.h"

namespace tav::test {

class RawClient {
  public:
    explicit RawClient(const std::string& host) : ws_(io_), resolver_(io_) {
        bool connected = false;
        boost::asio::co_spawn(io_, connectWebSocket(ws_, resolver_, host, WsLimits{}),
                              [&](std::exception_ptr failure) { connected = !failure; });
        io_.run_for(std::chrono::seconds(5));
        if (!connected)
            throw std::runtime_error("cannot connect to " + host);
    }
    ~RawClient() {
        abortWebSocket(ws_, resolver_);
        io_.restart();
        io_.run_for(std::chrono::seconds(1));
    }

    // False when the connection is gone.
    bool send(const std::string& text) {
        std::optional<boost::system::error_code> result;
        ws_.text(true);
        ws_.async_write(boost::asio::buffer(text),
                        [&](boost::system::error_code ec, size_t) { result = ec; });
        runUntil([&] { return result.has_value(); }, std::chrono::seconds(2));
        return result && !*result;
    }

    // The next message, or none when none comes within limit or the
    // connection closed.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::optional<boost::system::error_code> result;
        buffer_.clear();
        ws_.async_read(buffer_, [&](boost::system::error_code ec, size_t) { result = ec; });
        runUntil([&] { return result.has_value(); }, limit);
        if (!result) {
            abortWebSocket(ws_, resolver_);
            io_.restart();
            io_.run_for(std::chrono::seconds(1));
            return std::nullopt;
        }
        if (*result)
            return std::nullopt;
        return boost::beast::buffers_to_string(buffer_.data());
    }

  private:
    template <class Done>
    void runUntil(Done done, std::chrono::milliseconds limit) {
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_for(std::chrono::milliseconds(10));
            io_.restart();
        }
    }

    boost::asio::io_context io_;
    WsStream ws_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::beast::flat_buffer buffer_;
};

}  // namespace tav::test

#include "ws_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct WsTestServer::Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket socket, WsTestServer& server)
        : ws(std::move(socket)), server(server), wake(ws.get_executor()) {}

    beast::websocket::stream<beast::tcp_stream> ws;
    WsTestServer& server;
    asio::steady_timer wake;
    std::deque<Send> outbox;
    bool closeAfterOutbox = false;
    bool ended = false;

    void queue(Reply reply) {
        for (auto& message : reply.messages)
            outbox.push_back(std::move(message));
        closeAfterOutbox = closeAfterOutbox || reply.close;
        wake.cancel();
    }

    void drop() {
        ended = true;
        wake.cancel();
        beast::get_lowest_layer(ws).close();
    }

    asio::awaitable<void> run() {
        auto self = shared_from_this();
        auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        asio::co_spawn(ws.get_executor(), writer(), asio::detached);
        beast::flat_buffer buffer;
        while (!ended) {
            auto [read_ec, size] =
                co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (read_ec)
                break;
            const std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(size);
            Reply reply;
            {
                std::lock_guard hold(server.mutex_);
                server.received_.push_back(text);
                reply = server.script_(text, server.messages_++);
            }
            const bool stop = reply.stopReading;
            queue(std::move(reply));
            if (stop)
                co_return;  // the writer keeps the session alive
        }
        ended = true;
        wake.cancel();
    }

    asio::awaitable<void> writer() {
        auto self = shared_from_this();
        asio::steady_timer pause(ws.get_executor());
        while (!ended) {
            if (outbox.empty()) {
                if (closeAfterOutbox) {
                    co_await ws.async_close(beast::websocket::close_code::normal,
                                            asio::as_tuple(asio::use_awaitable));
                    co_return;
                }
                wake.expires_at(asio::steady_timer::time_point::max());
                co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            Send next = std::move(outbox.front());
            outbox.pop_front();
            if (next.delay.count() > 0) {
                pause.expires_after(next.delay);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            ws.text(true);
            auto [ec, size] = co_await ws.async_write(asio::buffer(next.text),
                                                      asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return;
        }
    }
};

WsTestServer::WsTestServer(Script script, ServerMode mode)
    : script_(std::move(script)),
      mode_(mode),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

WsTestServer::~WsTestServer() {
    asio::post(io_, [this] {
        acceptor_.close();
        for (auto& session : sessions_)
            session->drop();
        sessions_.clear();
    });
    thread_.join();
}

void WsTestServer::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec)
            return;
        auto session = std::make_shared<Session>(std::move(socket), *this);
        sessions_.push_back(session);
        if (mode_ == ServerMode::WebSocket) {
            asio::co_spawn(io_, session->run(), asio::detached);
        }
        accept();
    });
}

std::string WsTestServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void WsTestServer::push(std::string text) {
    asio::post(io_, [this, text = std::move(text)] {
        if (!sessions_.empty())
            sessions_.back()->queue(Reply{{Send{text}}});
    });
}

void WsTestServer::dropConnections() {
    asio::post(io_, [this] {
        for (auto& session : sessions_)
            session->drop();
    });
}

std::vector<std::string> WsTestServer::received() const {
    std::lock_guard hold(mutex_);
    return received_;
}

bool WsTestServer::waitForMessages(size_t n, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received().size() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string refusingHost() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    return "127.0.0.1:" + std::to_string(port);
}

std::string responseText(const std::string& action, bool done) {
    return nlohmann::ordered_json{{"response", action}, {"done", done}}.dump();
}

std::string inputText(const std::vector<int>& bytes) {
    return nlohmann::ordered_json{{"action", "input"}, {"params", {{"buff", bytes}}}}.dump();
}

std::string actionOf(const std::string& request) {
    const auto json = nlohmann::json::parse(request, nullptr, false);
    if (!json.is_object() || !json.contains("action") || !json["action"].is_string())
        return "";
    return json["action"].get<std::string>();
}

Reply agreeable(const std::string& request, int) {
    return Reply{{Send{responseText(actionOf(request), true)}}};
}

}  // namespace tav::test

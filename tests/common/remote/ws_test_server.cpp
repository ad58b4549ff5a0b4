/*
 * Plays the serial service for tests: a WebSocket server on a free loopback port, run by one
 * background thread. An accepted connection becomes a session whose reader records the handshake,
 * hands each message to the test's script and queues the reply in an outbox, which a separate
 * writer coroutine sends. Sessions and their streams are used on that thread only, so calls from
 * the test thread post their work to it; the recorded messages and handshakes are shared under a
 * mutex instead. The free functions at the end build and read the JSON that scripts use.
 */
#include "ws_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <deque>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace tav::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// What the server does with a session, whatever its stream.
struct WsTestServer::Session {
    // Hides the stream type, so that one list can hold plain and TLS sessions. Both calls belong
    // on the server's thread, as they touch the outbox and the socket without a lock.
    virtual ~Session() = default;
    virtual void queue(Reply reply) = 0;
    virtual void drop() = 0;
};

// One connection over a plain or TLS stream. The run and writer coroutines each hold a shared_ptr
// to it, so it outlives its removal from the server's list until both have finished.
template <class Stream>
struct WsTestServer::StreamSession : Session, std::enable_shared_from_this<StreamSession<Stream>> {
    template <class... Args>
    StreamSession(WsTestServer& server, Args&&... args)
        : ws(std::forward<Args>(args)...), server(server), wake(ws.get_executor()) {}

    beast::websocket::stream<Stream> ws;
    WsTestServer& server;
    // Used as a signal, not for time: the writer waits on it with an expiry that never comes, and
    // cancelling it wakes the writer.
    asio::steady_timer wake;
    std::deque<Send> outbox;
    bool closeAfterOutbox = false;
    bool ended = false;

    // Cancelling does nothing while the writer is busy sending, but no message is lost: the writer
    // looks at the outbox again before it waits. A close request sticks and takes effect once the
    // outbox is empty.
    void queue(Reply reply) override {
        for (auto& message : reply.messages)
            outbox.push_back(std::move(message));
        closeAfterOutbox = closeAfterOutbox || reply.close;
        wake.cancel();
    }

    // Cuts the socket without a WebSocket close frame, so the client sees a broken connection.
    // Setting ended first makes the woken writer leave its loop.
    void drop() override {
        ended = true;
        wake.cancel();
        beast::get_lowest_layer(ws).close();
    }

    asio::awaitable<bool> tlsHandshake() {
        // Must be decided at compile time, because a plain tcp_stream has no async_handshake to
        // compile against.
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            co_return true;
        } else {
            auto [ec] = co_await ws.next_layer().async_handshake(
                asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
            co_return !ec;
        }
    }

    // Reads the opening handshake, records its headers, then accepts or
    // refuses it as the options say.
    asio::awaitable<bool> accept() {
        if (!co_await tlsHandshake())
            co_return false;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read here and passed to async_accept afterwards, because its headers must
        // be recorded before any answer goes out: a client that has its answer then finds its
        // handshake already listed.
        auto [read_ec, size] = co_await http::async_read(ws.next_layer(), buffer, request,
                                                         asio::as_tuple(asio::use_awaitable));
        if (read_ec)
            co_return false;
        record(request);
        if (server.options_.refuseStatus != 0) {
            http::response<http::string_body> refusal{
                static_cast<http::status>(server.options_.refuseStatus), request.version()};
            refusal.keep_alive(false);
            refusal.prepare_payload();
            co_await http::async_write(ws.next_layer(), refusal,
                                       asio::as_tuple(asio::use_awaitable));
            co_return false;
        }
        auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    // Header names are case-insensitive in HTTP, so they are stored in lower case for lookup. If a
    // field is repeated, the last value stays.
    void record(const http::request<http::string_body>& request) {
        Headers headers;
        for (const auto& field : request) {
            std::string name(field.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers[name] = std::string(field.value());
        }
        std::lock_guard hold(server.mutex_);
        server.handshakes_.push_back(std::move(headers));
    }

    asio::awaitable<void> run() {
        auto self = this->shared_from_this();
        if (!co_await accept())
            co_return;
        asio::co_spawn(ws.get_executor(), writer(), asio::detached);
        beast::flat_buffer buffer;
        while (!ended) {
            auto [read_ec, size] =
                co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (read_ec)
                break;
            const std::string text = beast::buffers_to_string(buffer.data());
            // Without this the next message would be appended to this one in the buffer.
            buffer.consume(size);
            Reply reply;
            {
                // The script runs under the lock that received() and handshakes() also take, so it
                // must not call them. The message number it gets counts over all connections of
                // the server, not per session.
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

    // A websocket stream allows one write at a time, so replies and pushed messages all go through
    // this one coroutine.
    asio::awaitable<void> writer() {
        auto self = this->shared_from_this();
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
            // A delay also holds back what is queued behind it: after a 50 ms message, one without
            // delay leaves later still. Dropping the session doesn't cut the pause short; the
            // write after it fails and ends the coroutine.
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

namespace {

std::unique_ptr<asio::ssl::context> serverTls(const std::optional<TestCertificate>& tls) {
    if (!tls)
        return nullptr;
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain_file(tls->cert);
    context->use_private_key_file(tls->key, asio::ssl::context::pem);
    return context;
}

}  // namespace

WsTestServer::WsTestServer(Script script, ServerMode mode)
    : WsTestServer(std::move(script), ServerOptions{mode}) {}

// Port 0 lets the system pick a free port. The socket listens before the constructor returns, so a
// client can connect at once, and the first accept is started before the thread because run()
// would return immediately with nothing to wait for.
WsTestServer::WsTestServer(Script script, ServerOptions options)
    : script_(std::move(script)),
      options_(std::move(options)),
      tls_(serverTls(options_.tls)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

// The io_context is not stopped but runs out of work: closing the acceptor and the sockets makes
// pending operations fail, the coroutines end, and run() returns so that the join completes.
WsTestServer::~WsTestServer() {
    asio::post(io_, [this] {
        acceptor_.close();
        for (auto& session : sessions_)
            session->drop();
        sessions_.clear();
    });
    thread_.join();
}

// In any other mode the connection stays open in the session list but is never read or answered,
// so a client's handshake gets no reply.
template <class S>
void WsTestServer::start(const std::shared_ptr<S>& session) {
    if (options_.mode == ServerMode::WebSocket) {
        asio::co_spawn(io_, session->run(), asio::detached);
    }
}

// Each accepted connection starts the next accept; an error, such as the acceptor being closed,
// ends the chain. Finished sessions stay listed until the destructor, so the last entry is the
// newest connection.
void WsTestServer::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec)
            return;
        if (tls_) {
            using Tls = beast::ssl_stream<beast::tcp_stream>;
            auto session = std::make_shared<StreamSession<Tls>>(*this, std::move(socket), *tls_);
            sessions_.push_back(session);
            start(session);
        } else {
            auto session =
                std::make_shared<StreamSession<beast::tcp_stream>>(*this, std::move(socket));
            sessions_.push_back(session);
            start(session);
        }
        accept();
    });
}

std::string WsTestServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// Goes to the newest connection only, and is discarded if none has been accepted when the server's
// thread gets to it.
void WsTestServer::push(std::string text) {
    asio::post(io_, [this, text = std::move(text)] {
        if (!sessions_.empty())
            sessions_.back()->queue(Reply{{Send{text}}});
    });
}

// Returns before the connections are cut. The acceptor stays open, so a client can connect again.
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

std::vector<Headers> WsTestServer::handshakes() const {
    std::lock_guard hold(mutex_);
    return handshakes_;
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

// Binding finds a port that is free, and closing it leaves nobody listening there, so a connect is
// refused for as long as no other program takes the port.
std::string refusingHost() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    return "127.0.0.1:" + std::to_string(port);
}

// The ordered type keeps "response" ahead of "done"; the plain json type would sort the keys.
std::string responseText(const std::string& action, bool done) {
    return nlohmann::ordered_json{{"response", action}, {"done", done}}.dump();
}

// Takes ints rather than bytes, so values outside 0 to 255 can be written too.
std::string inputText(const std::vector<int>& bytes) {
    return nlohmann::ordered_json{{"action", "input"}, {"params", {{"buff", bytes}}}}.dump();
}

// Parsing without exceptions turns bad text into a discarded value, which is no object and so
// gives "". The contains check must come before the lookup, as operator[] on a const json requires
// the key to exist.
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

// Small WebSocket services on 127.0.0.1 (ephemeral ports) that misbehave on
// purpose: they answer as a script says, late, never, with garbage, or close
// the connection in the middle of a session. They may speak TLS, refuse
// every opening handshake with an HTTP status, and they record the headers
// of each opening handshake. Everything runs on one thread of the server's
// own, joined by the destructor.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_certificate.h"

namespace tav::test {

// What the server sends after one client message, in order.
struct Send {
    std::string text;
    std::chrono::milliseconds delay{0};  // pause before this one
};
struct Reply {
    std::vector<Send> messages;
    bool close = false;        // then the closing handshake
    bool stopReading = false;  // then read nothing more (close frames go unanswered)
};
// Called on the server thread with each message a client sent and its
// 0-based number across all connections.
using Script = std::function<Reply(const std::string& message, int number)>;

enum class ServerMode {
    WebSocket,  // a service that follows its script
    SilentTcp,  // accepts connections, never answers the WebSocket handshake
};

struct ServerOptions {
    ServerMode mode = ServerMode::WebSocket;
    // Speaks wss:// with this certificate and key.
    std::optional<TestCertificate> tls;
    // Answers every opening handshake with this HTTP status (e.g. 401)
    // instead of accepting it; 0 accepts.
    unsigned refuseStatus = 0;
};

// The header fields of one opening handshake, by lower-case name.
using Headers = std::map<std::string, std::string>;

class WsTestServer {
  public:
    explicit WsTestServer(Script script, ServerMode mode = ServerMode::WebSocket);
    WsTestServer(Script script, ServerOptions options);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    // "127.0.0.1:<port>", as a port name's host part.
    std::string host() const;
    // Sends on the newest connection, from any thread.
    void push(std::string text);
    // Closes every connection without a closing handshake.
    void dropConnections();
    std::vector<std::string> received() const;
    // The headers of every opening handshake that came in, in order.
    std::vector<Headers> handshakes() const;
    // Waits (polling, at most limit) until at least n messages came in.
    bool waitForMessages(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    struct Session;
    template <class Stream>
    struct StreamSession;

  private:
    void accept();
    template <class S>
    void start(const std::shared_ptr<S>& session);

    Script script_;
    ServerOptions options_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<Headers> handshakes_;
    std::vector<std::shared_ptr<Session>> sessions_;
    int messages_ = 0;
    std::thread thread_;
};

// A 127.0.0.1 port on which nothing listens: connections are refused.
std::string refusingHost();

// Common replies.
std::string responseText(const std::string& action, bool done);
std::string inputText(const std::vector<int>& bytes);
// The action of a request, or "" when the text is no request.
std::string actionOf(const std::string& request);
// A script that answers every request with done true and sends nothing else.
Reply agreeable(const std::string& request, int number);

}  // namespace tav::test

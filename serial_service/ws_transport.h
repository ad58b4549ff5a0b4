// One client's connection: a WebSocket over TCP, plain (ws://) or inside TLS
// (wss://). The session drives it through this interface and never needs to
// know which; every operation completes on the session's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "handshake_policy.h"
#include "service_options.h"

namespace tav::service {

class Transport {
  public:
    virtual ~Transport() = default;

    // The TLS handshake where there is TLS, then the client's HTTP upgrade
    // request (headers only, of bounded size). Throws on failure.
    virtual boost::asio::awaitable<void> readUpgrade(UpgradeRequest& request) = 0;
    // Answers the upgrade request with an HTTP error and ends the connection.
    virtual boost::asio::awaitable<void> refuse(const UpgradeRequest& request,
                                                const Refusal& refusal) = 0;
    // Completes the opening handshake, then closes with the close code
    // PAGE_REFUSAL_CLOSE_BASE + the refusal's status and its reason: how a
    // page in a browser learns why it was refused. Nothing else is read or
    // sent; the connection ends.
    virtual boost::asio::awaitable<void> refuseOpened(const UpgradeRequest& request,
                                                      const Refusal& refusal,
                                                      const ServiceLimits& limits) = 0;
    // Completes the opening handshake (choosing the page's subprotocol when
    // it is offered); from then on the peer must answer
    // pings, and one message may not exceed the limit. Throws on failure.
    virtual boost::asio::awaitable<void> accept(const UpgradeRequest& request,
                                                const ServiceLimits& limits) = 0;
    // The next message into buffer. Throws on failure or close.
    virtual boost::asio::awaitable<void> read(boost::beast::flat_buffer& buffer) = 0;
    // One text message; false when the connection failed.
    virtual boost::asio::awaitable<bool> write(const std::string& text) = 0;
    // Closes the socket at once; pending operations end with an error.
    virtual void abort() = 0;
    // How long the peer may leave pings unanswered from now on.
    virtual void setIdleLimit(std::chrono::milliseconds limit) = 0;
    virtual boost::asio::any_io_executor executor() = 0;
};

// tls: the server's TLS context, or null for plain WebSocket. The context
// must outlive the transport.
std::unique_ptr<Transport> makeTransport(boost::asio::ip::tcp::socket socket,
                                         boost::asio::ssl::context* tls);

// A TLS server context from a PEM certificate chain and private key. Throws
// std::runtime_error naming the file that cannot be used.
std::unique_ptr<boost::asio::ssl::context> makeTlsContext(const std::string& certFile,
                                                          const std::string& keyFile);

}  // namespace tav::service

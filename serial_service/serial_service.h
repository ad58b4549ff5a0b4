// tav_serial_service: relays this machine's serial devices to remote ports
// ("DEVICE@HOST:PORT") over WebSocket, plain or TLS. Each connection opens
// at most one device, writes to it and receives its input; a separate
// connection may ask for the machine's port list.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "service_options.h"
#include "service_state.h"

namespace tav::service {

class ServiceNotifier;

class SerialService {
  public:
    // Reads the token file, loads the TLS files, binds and listens. Throws
    // std::exception (the reason in its text) when any of that fails. A
    // notifier, when given, hears from the service's loop that it serves,
    // that it still runs (the watchdog's pings) and that it stops; it must
    // outlive the service.
    explicit SerialService(const ServiceOptions& options, ServiceNotifier* notifier = nullptr);
    // Ends whatever is left; call stop() and let run() return first.
    ~SerialService();
    SerialService(const SerialService&) = delete;
    SerialService& operator=(const SerialService&) = delete;

    uint16_t port() const { return port_; }
    // Serves until stop(); every connection and device is closed on return.
    void run();
    // Safe from any thread and from a signal's handler on the loop.
    void stop();

  private:
    boost::asio::awaitable<void> acceptClients();
    void admit(boost::asio::ip::tcp::socket socket);
    // Opens, binds and listens; throws std::runtime_error saying which
    // address and port could not be had, and why.
    void listen(const boost::asio::ip::tcp::endpoint& endpoint);
    void shutdown();
    void awaitSessionsEnd(std::chrono::steady_clock::time_point deadline);
    // The next WATCHDOG=1, from the loop, while the service serves.
    void awaitWatchdogPing();
    // What the service manager shows: where it listens, how many clients.
    std::string statusText();

    boost::asio::io_context io_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    std::unique_ptr<ServiceState> state_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer windDown_;
    ServiceNotifier* notifier_;
    boost::asio::steady_timer watchdog_;
    uint16_t port_ = 0;
    std::string listeningOn_;  // ws://ADDRESS:PORT or wss://...
    bool stopping_ = false;
};

}  // namespace tav::service

// tav_serial_service: relays this machine's serial devices to remote ports
// ("DEVICE@HOST:PORT") over WebSocket. Each connection opens at most one
// device, writes to it and receives its input; a separate connection may
// ask for the machine's port list.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "service_options.h"
#include "service_state.h"

namespace tav::service {

class SerialService {
  public:
    // Binds and listens; throws boost::system::system_error when it cannot.
    explicit SerialService(const ServiceOptions& options);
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
    void shutdown();

    boost::asio::io_context io_;
    ServiceState state_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
};

}  // namespace tav::service

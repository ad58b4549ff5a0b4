// One client connection of the service: answers its open, write, close and
// info requests and relays its device's input. Lives on the service's event
// loop; owned by its own coroutines.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "aux/bytes.h"
#include "device_link.h"
#include "remote/json_text.h"
#include "service_state.h"

namespace tav::service {

class ClientSession : public std::enable_shared_from_this<ClientSession> {
  public:
    ClientSession(boost::asio::ip::tcp::socket socket, ServiceState& state);
    ~ClientSession();

    void start();
    // Ends the session at once (service shutdown).
    void abort();
    // Closes this session's device, if it has one.
    void releaseDevice(std::string_view why);

  private:
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<void> writeQueued();
    void send(std::string text);
    void handle(const std::string& text);
    Json answer(const std::string& action, const Json& params);
    Json openDevice(const Json& params);
    Json writeDevice(const Json& params);
    Json closeDevice(const Json& params);
    void deviceInput(unsigned generation, const Bytes& bytes);
    void deviceFailed(unsigned generation, const std::string& why);

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    ServiceState& state_;
    std::string peer_;
    std::deque<std::string> outbox_;
    boost::asio::steady_timer wake_;
    boost::asio::steady_timer handshakeGuard_;
    bool ended_ = false;
    std::unique_ptr<DeviceLink> device_;
    unsigned deviceGeneration_ = 0;
};

}  // namespace tav::service

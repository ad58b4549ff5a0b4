// One client connection of the service: the opening handshake and its
// checks, then the client's open, write, close and info requests, one at a
// time, and the relay of its device's input; or a job (host_job.h). Lives on the service's event
// loop; owned by its own coroutines.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "device_link.h"
#include "host_job.h"
#include "remote/json_text.h"
#include "service_state.h"
#include "ws_transport.h"

namespace tav::service {

class ClientSession : public std::enable_shared_from_this<ClientSession> {
  public:
    ClientSession(std::unique_ptr<Transport> transport, std::string peer, ServiceState& state);
    ~ClientSession();

    void start();
    // Ends the session at once (service shutdown, a slow reader).
    void abort();
    bool ended() const { return ended_; }
    const std::string& peer() const { return peer_; }
    // Still in the opening handshake: holds no session slot yet.
    bool inHandshake() const { return !holdsSlot_ && !ended_; }
    // Counts against the service's clients: admitted by the handshake.
    bool holdsSlot() const { return holdsSlot_ && !ended_; }
    // Closes this session's device, if it has one.
    void releaseDevice(std::string_view why);

  private:
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<bool> openingHandshake();
    boost::asio::awaitable<void> serveRequests();
    boost::asio::awaitable<void> handleRequests();
    boost::asio::awaitable<void> writeQueued();
    boost::asio::awaitable<void> watchIdle();
    boost::asio::awaitable<void> relayInput(std::shared_ptr<DeviceLink> device);

    void send(std::string text);
    void dropSlowReader();
    boost::asio::awaitable<void> handle(const std::string& text);
    // The answer to send; none when the request is answered otherwise.
    boost::asio::awaitable<std::optional<Json>> answer(const std::string& action,
                                                       const Json& params);
    std::optional<Json> answerJob(const std::string& action, const Json& params);
    bool relaysDevice(dev_t number) const;
    Json openDevice(const Json& params);
    boost::asio::awaitable<Json> writeDevice(const Json& params);
    boost::asio::awaitable<Json> closeDevice(const Json& params);
    void deviceFailed(const boost::system::error_code& ec);
    bool holds(const Json& params) const;

    std::unique_ptr<Transport> transport_;
    ServiceState& state_;
    std::string peer_;
    std::deque<std::string> requests_;  // read, not yet handled
    size_t requestBytes_ = 0;
    std::deque<std::string> outbox_;
    size_t outboxBytes_ = 0;
    boost::asio::steady_timer wake_;    // the writer: something to send
    boost::asio::steady_timer resume_;  // the device reader: room again
    boost::asio::steady_timer requestReady_;
    boost::asio::steady_timer handshakeGuard_;
    boost::asio::steady_timer idle_;
    std::chrono::steady_clock::time_point lastRequest_;
    LogThrottle requestLog_;
    bool holdsSlot_ = false;  // the handshake's checks passed and there was room
    bool accepted_ = false;   // past the opening handshake
    bool ended_ = false;
    std::shared_ptr<DeviceLink> device_;
    std::unique_ptr<HostJob> job_;  // made by the first job request
};

}  // namespace tav::service

#include "serial_service.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_session.h"
#include "log/logging.h"
#include "serialport/port_naming.h"

namespace tav::service {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A service that is stopped with sessions still winding down gives them
// this long to finish.
constexpr auto kWindDown = std::chrono::seconds(2);

asio::awaitable<void> acceptClients(tcp::acceptor& acceptor, ServiceState& state) {
    while (acceptor.is_open()) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (!acceptor.is_open())
                break;
            log::error("accept failed: " + ec.message());
            continue;
        }
        auto session = std::make_shared<ClientSession>(std::move(socket), state);
        std::erase_if(state.sessions, [](const auto& weak) { return weak.expired(); });
        state.sessions.push_back(session);
        session->start();
    }
}

}  // namespace

bool ServiceState::isAllowed(const std::string& device) const {
    if (std::find(allowed.begin(), allowed.end(), device) != allowed.end()) {
        return true;
    }
    const PortList ports = portList();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const PortEntry& entry) { return entryName(entry) == device; });
}

SerialService::SerialService(const ServiceOptions& options) : io_(1), acceptor_(io_) {
    state_.allowed = options.allowed;
    const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
}

SerialService::~SerialService() {
    shutdown();
    io_.restart();
    io_.run_for(kWindDown);
}

void SerialService::run() {
    log::info("listening on ws://" + acceptor_.local_endpoint().address().to_string() + ":" +
              std::to_string(port_));
    asio::co_spawn(io_, acceptClients(acceptor_, state_), asio::detached);
    io_.run();
    log::info("service stopped");
}

void SerialService::stop() {
    asio::post(io_, [this] { shutdown(); });
}

void SerialService::shutdown() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& weak : state_.sessions) {
        if (auto session = weak.lock())
            session->abort();
    }
}

}  // namespace tav::service

#include "serial_service.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "client_session.h"
#include "job_runner.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "remote/auth_token.h"
#include "remote/connect_failure_text.h"
#include "service_notify.h"

namespace tav::service {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A stopped service gives its sessions this long to wind down, then leaves
// whatever is still pending to the loop's destruction.
constexpr auto kWindDown = std::chrono::milliseconds(1500);
// The destructor's own, shorter wait, for what a stop left behind: a
// SIGTERM and the end that follows it stay within 2 s.
constexpr auto kLastWindDown = std::chrono::milliseconds(300);
constexpr auto kSessionCheck = std::chrono::milliseconds(5);
// When accept fails (out of descriptors, out of memory), waiting lets
// sessions end and free what it needs; trying again at once only spins.
constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(50);
constexpr auto kLongestAcceptBackoff = std::chrono::seconds(1);

std::optional<std::string> loadToken(const ServiceOptions& options) {
    if (!options.tokenFile) {
        return std::nullopt;
    }
    TokenResult result = readTokenFile(*options.tokenFile, true);
    if (!result.token) {
        throw std::runtime_error(result.error);
    }
    return std::move(result.token);
}

// The tav_ble installed beside this program: the package puts both in one
// folder, and the build links one beside the other.
std::filesystem::path toolBesideService() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("tav_ble") : self.parent_path() / "tav_ble";
}

JobSettings jobSettings(const ServiceOptions& options) {
    JobSettings settings;
    settings.folder = temporaryFolder();
    if (options.jobs)
        settings.tool = options.tool ? std::filesystem::path(*options.tool) : toolBesideService();
    return settings;
}

std::string peerText(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    return ec ? "(unknown peer)" : peer.address().to_string() + ":" + std::to_string(peer.port());
}

// A file or folder given with --allow is never offered; saying so at start
// beats a client's puzzling refusal later. A device that is missing now may
// be plugged in later.
void warnAboutAllowedNonDevices(const std::vector<std::string>& allowed) {
    for (const std::string& path : allowed) {
        const DeviceIdentity identity = identifyDevice(path);
        if (identity.exists && !identity.number) {
            log::warning("--allow " + log::peerText(path) + ": " + identity.error +
                         "; it is not offered");
        }
    }
}

}  // namespace

void ServiceState::forgetEndedSessions() {
    std::erase_if(sessions, [](const auto& weak) {
        const auto session = weak.lock();
        return !session || session->ended();
    });
}

size_t ServiceState::sessionsHoldingSlots() {
    forgetEndedSessions();
    return std::count_if(sessions.begin(), sessions.end(), [](const auto& weak) {
        const auto session = weak.lock();
        return session && session->holdsSlot();
    });
}

std::vector<std::shared_ptr<ClientSession>> ServiceState::sessionsInHandshake() {
    forgetEndedSessions();
    std::vector<std::shared_ptr<ClientSession>> pending;
    for (const auto& weak : sessions) {
        if (auto session = weak.lock(); session && session->inHandshake())
            pending.push_back(std::move(session));
    }
    return pending;
}

SerialService::SerialService(const ServiceOptions& options, ServiceNotifier* notifier)
    : io_(1), acceptor_(io_), windDown_(io_), notifier_(notifier), watchdog_(io_) {
    // Before any job: the statuses of jobs are the service's to collect,
    // whatever disposition it inherited.
    takeBackChildSignal();
    if (options.tlsCert && options.tlsKey) {
        tls_ = makeTlsContext(*options.tlsCert, *options.tlsKey);
    }
    state_ = std::make_unique<ServiceState>(
        ServiceState{options.limits,
                     HandshakePolicy(loadToken(options), options.allowedOrigins),
                     DeviceAccess(options.allowed),
                     {},
                     {},
                     LogThrottle(),
                     jobSettings(options),
                     {},
                     0});
    warnAboutAllowedNonDevices(options.allowed);
    if (const size_t removed = removeLeftoverJobFolders(state_->jobSettings.folder)) {
        log::warning("removed " + std::to_string(removed) +
                     " job folders that an earlier service left behind");
    }
    listen(tcp::endpoint(asio::ip::make_address(options.address), options.port));
    port_ = acceptor_.local_endpoint().port();
    listeningOn_ = std::string(tls_ ? "wss://" : "ws://") +
                   acceptor_.local_endpoint().address().to_string() + ":" + std::to_string(port_);
    if (!asio::ip::make_address(options.address).is_loopback() && !options.tokenFile) {
        log::warning("serving " + options.address + " without a token: anyone who reaches it " +
                     "may use this machine's serial devices");
    }
}

void SerialService::listen(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error(
            listenFailureText(endpoint.address().to_string(), endpoint.port(), ec));
    }
}

SerialService::~SerialService() {
    const bool stoppedBefore = stopping_;
    shutdown();
    io_.restart();
    awaitSessionsEnd(std::chrono::steady_clock::now() +
                     (stoppedBefore ? kLastWindDown : kWindDown));
    io_.run();
}

void SerialService::run() {
    log::info("listening on " + listeningOn_);
    asio::co_spawn(io_, acceptClients(), asio::detached);
    if (notifier_) {
        // Ready from the loop itself, once it runs and accepts; a stop that
        // came first leaves nothing to be ready for.
        asio::post(io_, [this] {
            if (stopping_)
                return;
            notifier_->ready(statusText());
            awaitWatchdogPing();
        });
    }
    io_.run();
    log::info("service stopped");
}

void SerialService::stop() {
    asio::post(io_, [this] { shutdown(); });
}

asio::awaitable<void> SerialService::acceptClients() {
    asio::steady_timer backoff(io_);
    auto pause = kFirstAcceptBackoff;
    while (acceptor_.is_open()) {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (!acceptor_.is_open() || stopping_)
            break;
        if (ec) {
            state_->throttle.write(log::ERROR, "accept", "accept failed: " + ec.message());
            backoff.expires_after(pause);
            co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
            pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestAcceptBackoff);
            continue;
        }
        pause = kFirstAcceptBackoff;
        admit(std::move(socket));
    }
}

// A connection becomes a session only through its handshake; until then it
// has a place among the pending ones, where the newest pushes out the
// oldest. Connections that never speak thus cost the clients with the token
// nothing but the handshake they are in at that moment.
void SerialService::admit(tcp::socket socket) {
    const std::string peer = peerText(socket);
    const auto pending = state_->sessionsInHandshake();
    if (!pending.empty() && pending.size() >= state_->limits.pendingHandshakes) {
        state_->throttle.write(log::ERROR, "full",
                               "too many connections in their handshake; closed the oldest, " +
                                   pending.front()->peer());
        pending.front()->abort();
    }
    auto session = std::make_shared<ClientSession>(makeTransport(std::move(socket), tls_.get()),
                                                   peer, *state_);
    state_->sessions.push_back(session);
    session->start();
}

void SerialService::shutdown() {
    if (!stopping_) {
        stopping_ = true;
        if (notifier_)
            notifier_->stopping();
        watchdog_.cancel();
        awaitSessionsEnd(std::chrono::steady_clock::now() + kWindDown);
    }
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& weak : state_->sessions) {
        if (auto session = weak.lock())
            session->abort();
    }
}

// The loop stops as soon as every session and every job is gone, rather than when it runs
// out of work: a WebSocket's own timers may stay pending a whole idle period.
void SerialService::awaitSessionsEnd(std::chrono::steady_clock::time_point deadline) {
    windDown_.expires_after(kSessionCheck);
    windDown_.async_wait([this, deadline](boost::system::error_code ec) {
        if (ec)
            return;
        const bool allGone = std::all_of(state_->sessions.begin(), state_->sessions.end(),
                                         [](const auto& weak) { return weak.expired(); }) &&
                             std::all_of(state_->jobs.begin(), state_->jobs.end(),
                                         [](const auto& job) { return job.second.expired(); });
        if (allGone || std::chrono::steady_clock::now() >= deadline) {
            io_.stop();
        } else {
            awaitSessionsEnd(deadline);
        }
    });
}

// The pings come from a timer on the loop that serves the clients: a loop
// that hangs stops them, and the service manager ends the service.
void SerialService::awaitWatchdogPing() {
    const auto interval = notifier_->watchdogInterval();
    if (!interval || stopping_)
        return;
    watchdog_.expires_after(*interval);
    watchdog_.async_wait([this](boost::system::error_code ec) {
        if (ec || stopping_)
            return;
        notifier_->watchdog(statusText());
        awaitWatchdogPing();
    });
}

std::string SerialService::statusText() {
    return "listening on " + listeningOn_ + ", " + std::to_string(state_->sessionsHoldingSlots()) +
           " of " + std::to_string(state_->limits.maxClients) + " clients";
}

}  // namespace tav::service

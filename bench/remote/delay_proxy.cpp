#include "delay_proxy.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <thread>
#include <vector>

namespace tav::bench {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Bytes read in one go, and when they may go on.
struct Chunk {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

// One direction of a connection: what has been read and not yet written.
struct Leg {
    explicit Leg(const asio::any_io_executor& executor) : wake(executor), release(executor) {}
    std::deque<Chunk> held;
    // The writer sleeps on wake while nothing is held; the reader cancels it
    // when a chunk arrives or its side ends.
    asio::steady_timer wake;
    // The writer waits on release for the first chunk's due time.
    asio::steady_timer release;
    bool sourceEnded = false;
};

// A client's connection and the one made for it to the target. Kept alive
// by the coroutines that use it; the last one to end closes both sockets.
struct Connection {
    explicit Connection(tcp::socket accepted)
        : client(std::move(accepted)),
          server(client.get_executor()),
          up(client.get_executor()),
          down(client.get_executor()) {}

    // After a failure neither side can be trusted to get the rest.
    void abandon() {
        boost::system::error_code ignored;
        client.close(ignored);
        server.close(ignored);
        for (Leg* leg : {&up, &down}) {
            leg->wake.cancel();
            leg->release.cancel();
        }
    }

    tcp::socket client;
    tcp::socket server;
    Leg up;    // client to server
    Leg down;  // server to client
};

// Reads whatever comes and stamps it with the moment it may be written.
asio::awaitable<void> receive(std::shared_ptr<Connection> connection, tcp::socket& from, Leg& leg,
                              Clock::duration delay) {
    std::array<uint8_t, 16 * 1024> buffer;
    for (;;) {
        const auto [error, count] = co_await from.async_read_some(asio::buffer(buffer), kNoThrow);
        if (error) {
            if (error != asio::error::eof)
                connection->abandon();
            break;
        }
        leg.held.push_back(Chunk{Clock::now() + delay, {buffer.begin(), buffer.begin() + count}});
        leg.wake.cancel();
    }
    leg.sourceEnded = true;
    leg.wake.cancel();
}

// Writes each held chunk when its time comes, in the order read; passes an
// end of stream on once everything before it has gone.
asio::awaitable<void> deliver(std::shared_ptr<Connection> connection, tcp::socket& to, Leg& leg) {
    for (;;) {
        if (leg.held.empty()) {
            if (leg.sourceEnded)
                break;
            leg.wake.expires_at(Clock::time_point::max());
            co_await leg.wake.async_wait(kNoThrow);
            continue;
        }
        leg.release.expires_at(leg.held.front().due);
        co_await leg.release.async_wait(kNoThrow);
        const auto [error, written] =
            co_await asio::async_write(to, asio::buffer(leg.held.front().bytes), kNoThrow);
        if (error) {
            connection->abandon();
            co_return;
        }
        leg.held.pop_front();
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(std::shared_ptr<Connection> connection, tcp::endpoint target,
                            Clock::duration delay) {
    const auto [error] = co_await connection->server.async_connect(target, kNoThrow);
    if (error)
        co_return;  // the client's socket closes with the connection
    // Each chunk goes out as soon as it is due, not when the peer has
    // acknowledged the one before.
    connection->client.set_option(tcp::no_delay(true));
    connection->server.set_option(tcp::no_delay(true));
    const auto executor = connection->client.get_executor();
    asio::co_spawn(executor, receive(connection, connection->client, connection->up, delay),
                   asio::detached);
    asio::co_spawn(executor, deliver(connection, connection->server, connection->up),
                   asio::detached);
    asio::co_spawn(executor, receive(connection, connection->server, connection->down, delay),
                   asio::detached);
    asio::co_spawn(executor, deliver(connection, connection->client, connection->down),
                   asio::detached);
}

asio::awaitable<void> acceptEach(tcp::acceptor& acceptor, tcp::endpoint target,
                                 Clock::duration delay) {
    for (;;) {
        auto [error, client] = co_await acceptor.async_accept(kNoThrow);
        if (error == asio::error::operation_aborted)
            co_return;
        if (error)
            continue;  // that client is gone; the next may come
        asio::co_spawn(acceptor.get_executor(),
                       serve(std::make_shared<Connection>(std::move(client)), target, delay),
                       asio::detached);
    }
}

}  // namespace

struct DelayProxy::Impl {
    asio::io_context loop;
    tcp::acceptor acceptor{loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    const uint16_t port = acceptor.local_endpoint().port();
    std::thread thread;
};

DelayProxy::DelayProxy(std::string targetHost, uint16_t targetPort,
                       std::chrono::microseconds oneWayDelay)
    : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint target(asio::ip::make_address(targetHost), targetPort);
    asio::co_spawn(impl_->loop, acceptEach(impl_->acceptor, target, oneWayDelay), asio::detached);
    impl_->thread = std::thread([this] { impl_->loop.run(); });
}

DelayProxy::~DelayProxy() {
    impl_->loop.stop();
    impl_->thread.join();
}

uint16_t DelayProxy::port() const {
    return impl_->port;
}

std::string DelayProxy::host() const {
    return "127.0.0.1:" + std::to_string(port());
}

}  // namespace tav::bench

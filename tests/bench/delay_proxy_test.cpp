// The distance benchmark's delay proxy: a round trip through it takes at
// least twice its one-way delay, and the bytes come out as they went in, in
// order, with the end of the stream after them. An echo server on loopback
// stands behind it; every read has a time limit, so no case can hang.
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tav::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long any read of a test waits before it gives up.
constexpr auto kReadLimit = 10s;

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {
        if (fd_ < 0)
            throw std::runtime_error("socket failed");
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits up to kReadLimit for the descriptor to be readable.
bool readable(int fd) {
    pollfd wanted{fd, POLLIN, 0};
    return ::poll(&wanted, 1, static_cast<int>(kReadLimit / 1ms)) == 1;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads until the peer ends the stream; none when a read times out or fails.
std::optional<std::vector<uint8_t>> readToEnd(int fd) {
    std::vector<uint8_t> received;
    uint8_t buffer[8192];
    for (;;) {
        if (!readable(fd))
            return std::nullopt;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return received;
        received.insert(received.end(), buffer, buffer + count);
    }
}

// Exactly size bytes; none when a read times out or the stream ends first.
std::optional<std::vector<uint8_t>> readExactly(int fd, size_t size) {
    std::vector<uint8_t> received(size);
    size_t have = 0;
    while (have < size) {
        if (!readable(fd))
            return std::nullopt;
        const ssize_t count = ::recv(fd, received.data() + have, size - have, 0);
        if (count <= 0)
            return std::nullopt;
        have += static_cast<size_t>(count);
    }
    return received;
}

// Accepts one connection and sends back whatever it receives; at the end of
// its input it ends its output too.
class EchoServer {
  public:
    EchoServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.fd(), 1) != 0 ||
            ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("echo server cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { echoOne(); });
    }
    ~EchoServer() {
        ::shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    void echoOne() {
        if (!readable(listener_.fd()))
            return;
        const int accepted = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return;  // stopped before anyone came
        Socket peer(accepted);
        uint8_t buffer[8192];
        while (readable(peer.fd())) {
            const ssize_t count = ::recv(peer.fd(), buffer, sizeof buffer, 0);
            if (count <= 0 || !writeAll(peer.fd(), buffer, static_cast<size_t>(count)))
                break;
        }
        ::shutdown(peer.fd(), SHUT_WR);
    }

    Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

Socket connectTo(uint16_t port) {
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the proxy");
    const int on = 1;
    ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
}

class RoundTrip : public ::testing::TestWithParam<std::chrono::milliseconds> {};

// Each exchange crosses the proxy twice (to the echo and back), so it can
// never take less than twice the delay: a lower bound, whatever the load.
TEST_P(RoundTrip, TakesAtLeastTwiceTheOneWayDelay) {
    const auto delay = GetParam();
    EchoServer echo;
    DelayProxy proxy("127.0.0.1", echo.port(), delay);
    Socket client = connectTo(proxy.port());
    for (uint8_t exchange = 0; exchange < 3; ++exchange) {
        const uint8_t sent[2] = {exchange, static_cast<uint8_t>(~exchange)};
        const auto start = Clock::now();
        ASSERT_TRUE(writeAll(client.fd(), sent, sizeof sent));
        const auto echoed = readExactly(client.fd(), sizeof sent);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(echoed) << "exchange " << int{exchange};
        EXPECT_EQ(*echoed, std::vector<uint8_t>(sent, sent + sizeof sent));
        EXPECT_GE(took, 2 * delay) << "exchange " << int{exchange};
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, RoundTrip, ::testing::Values(0ms, 1ms, 10ms, 25ms),
                         [](const auto& info) {
                             return std::to_string(info.param.count()) + "ms";
                         });

struct Traffic {
    const char* name;
    std::chrono::milliseconds delay;
    size_t pieceSize;  // bytes per write
    size_t pieces;
};

class Stream : public ::testing::TestWithParam<Traffic> {};

// Pieces written one after another, some before earlier ones are due: the
// echo is the same bytes in the same order, and the end of the client's
// stream comes back as the end of the echo's.
TEST_P(Stream, ComesOutAsItWentInThenEnds) {
    const Traffic traffic = GetParam();
    std::vector<uint8_t> sent(traffic.pieceSize * traffic.pieces);
    // Not a period of any piece size used, so a reordered piece shows.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    EchoServer echo;
    DelayProxy proxy("127.0.0.1", echo.port(), traffic.delay);
    Socket client = connectTo(proxy.port());
    std::thread writer([&] {
        for (size_t offset = 0; offset < sent.size(); offset += traffic.pieceSize) {
            if (!writeAll(client.fd(), sent.data() + offset, traffic.pieceSize))
                break;
        }
        ::shutdown(client.fd(), SHUT_WR);
    });
    const auto received = readToEnd(client.fd());
    writer.join();
    ASSERT_TRUE(received) << "no end of stream within the time limit";
    EXPECT_EQ(received->size(), sent.size());
    EXPECT_TRUE(*received == sent);
}

INSTANTIATE_TEST_SUITE_P(Patterns, Stream,
                         ::testing::Values(Traffic{"OneByteWrites", 2ms, 1, 2000},
                                           Traffic{"CommandSizedWrites", 1ms, 42, 500},
                                           Traffic{"OneLargeWrite", 5ms, 1 << 20, 1},
                                           Traffic{"LargeWritesUndelayed", 0ms, 64 * 1024, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::bench

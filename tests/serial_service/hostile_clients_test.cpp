// The service against clients that do not play by the rules: no token or a
// wrong one, a web page's origin, too many sessions, idle sessions, a client
// that never reads, a device nobody drains, other names for a device.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "raw_client.h"
#include "remote/host_info.h"
#include "remote/page_protocol.h"
#include "service_fixture.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "s3cret-token-for-tests";

std::string openText(const std::string& device, int baudrate = 115200) {
    return R"({"action": "open", "params": {"device": ")" + device + R"(", "baudrate": )" +
           std::to_string(baudrate) + "}}";
}

// A write request of count bytes, each of the given value.
std::string writeText(const std::string& device, int count, int value) {
    std::string buff = "[";
    for (int i = 0; i < count; ++i)
        buff += (i == 0 ? "" : ", ") + std::to_string(value);
    return R"({"action": "write", "params": {"device": ")" + device + R"(", "buff": )" + buff +
           "]}}";
}

struct GuardedService : ServiceFixture {
    TempDir dir;
    void adjust(service::ServiceOptions& options) override {
        const std::string file = dir.write("token", std::string(kToken) + "\n");
        ::chmod(file.c_str(), 0600);
        options.tokenFile = file;
        options.allowedOrigins = {"https://lab.example"};
    }
};

TEST_F(GuardedService, HandshakeNeedsTheTokenAndAnAllowedOriginIfAny) {
    const std::string bearer = std::string("Bearer ") + kToken;
    const struct {
        const char* what;
        Handshake handshake;
        int status;
        const char* logged;  // the reason in the service's log, if refused
    } cases[] = {
        {"no token", {}, 401, "no token"},
        {"wrong token", {{{"Authorization", "Bearer guess"}}}, 401, "wrong token"},
        {"token cut short",
         {{{"Authorization", bearer.substr(0, bearer.size() - 1)}}},
         401,
         "wrong token"},
        {"other scheme", {{{"Authorization", std::string("Basic ") + kToken}}}, 401, "wrong token"},
        {"foreign origin",
         {{{"Authorization", bearer}, {"Origin", "http://evil.example.com"}}},
         403,
         "origin not allowed"},
        {"right token", {{{"Authorization", bearer}}}, 101, nullptr},
        {"scheme in any case",
         {{{"Authorization", std::string("bearer ") + kToken}}},
         101,
         nullptr},
        {"allowed origin",
         {{{"Authorization", bearer}, {"Origin", "https://lab.example"}}},
         101,
         nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RawClient::handshakeStatus(host, c.handshake), c.status) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log.waitFor(std::string("refused client 127.0.0.1:")));
        }
    }
    // Refusals are logged, though not one line per attempt once they pile up.
    EXPECT_TRUE(log.contains("ERROR refused client 127.0.0.1:"));
    EXPECT_FALSE(log.contains(kToken)) << "the secret must never reach the log";
}

// The page in a browser: its token comes as a subprotocol, and it learns a
// refusal from the close code after the upgrade, as its browser shows it
// nothing of an HTTP answer.
TEST_F(GuardedService, APageIsAdmittedOrToldWhyInTheClose) {
    const std::string token = pageTokenSubprotocol(kToken);
    const auto page = [](const std::string& origin, const std::string& subprotocols) {
        return Handshake{{{"Origin", origin}, {"Sec-WebSocket-Protocol", subprotocols}}};
    };
    const struct {
        const char* what;
        Handshake handshake;
        int closeCode;  // 0: admitted and served
        const char* reason;
    } cases[] = {
        {"token", page("https://lab.example", "tav-ble, " + token), 0, ""},
        {"no token", page("https://lab.example", "tav-ble"), 4401, "no token"},
        {"wrong token", page("https://lab.example", "tav-ble, " + pageTokenSubprotocol("guess")),
         4401, "wrong token"},
        {"token not base64url", page("https://lab.example", "tav-ble, tav-ble.bearer.a+b"), 4401,
         "wrong token"},
        {"foreign origin", page("http://evil.example.com", "tav-ble, " + token), 4403,
         "origin not allowed"},
    };
    for (const auto& c : cases) {
        RawClient client(host, c.handshake);
        EXPECT_EQ(client.subprotocol(), "tav-ble") << c.what;
        if (c.closeCode == 0) {
            ASSERT_TRUE(client.send(openText(pty.slavePath()))) << c.what;
            EXPECT_EQ(client.receive(), R"({"response": "open", "done": true})") << c.what;
            continue;
        }
        EXPECT_FALSE(client.send(openText(pty.slavePath())) && client.receive()) << c.what;
        EXPECT_EQ(static_cast<int>(client.closeReason().code), c.closeCode) << c.what;
        EXPECT_EQ(client.closeReason().reason, c.reason) << c.what;
    }
    // Other browser pages (no such subprotocol) are refused as before.
    EXPECT_EQ(RawClient::handshakeStatus(host, page("http://evil.example.com", "chat")), 403);
    EXPECT_FALSE(log.contains(kToken)) << "the secret must never reach the log";
}

TEST_F(GuardedService, AnAdmittedClientIsServed) {
    RawClient client(host, {{{"Authorization", std::string("Bearer ") + kToken}}});
    ASSERT_TRUE(client.send(openText(pty.slavePath())));
    EXPECT_EQ(client.receive(), R"({"response": "open", "done": true})");
}

TEST(ServiceSetup, TokenFileOthersMayReadIsRefused) {
    TempDir dir;
    const std::string file = dir.write("token", "abc\n");
    ::chmod(file.c_str(), 0644);
    service::ServiceOptions options;
    options.port = 0;
    options.tokenFile = file;
    try {
        service::SerialService service(options);
        FAIL() << "a readable token file was taken";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("users other than its owner may read or change it"),
                  std::string::npos)
            << e.what();
    }
}

// Connections that never finish their handshake: some say nothing, some
// stop halfway through the upgrade request.
class HandshakeFlood {
  public:
    HandshakeFlood(const std::string& host, int count) {
        const auto colon = host.rfind(':');
        const boost::asio::ip::tcp::endpoint endpoint(
            boost::asio::ip::make_address(host.substr(0, colon)),
            static_cast<unsigned short>(std::stoi(host.substr(colon + 1))));
        for (int i = 0; i < count; ++i) {
            auto& socket = sockets_.emplace_back(io_);
            boost::system::error_code ec;
            socket.connect(endpoint, ec);
            if (!ec && i % 2 == 1) {
                const std::string partial = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n";
                boost::asio::write(socket, boost::asio::buffer(partial), ec);
            }
        }
    }

  private:
    boost::asio::io_context io_;
    std::deque<boost::asio::ip::tcp::socket> sockets_;
};

struct CrowdedGuardedService : GuardedService {
    void adjust(service::ServiceOptions& options) override {
        GuardedService::adjust(options);
        options.limits.maxClients = 2;
        options.limits.pendingHandshakes = 8;
    }
};

// Connections that never log in hold no session and only a place among the
// handshakes, where the newest pushes the oldest out: a flood of them never
// keeps out a client with the token, and sessions it has keep working.
TEST_F(CrowdedGuardedService, IdleAndHalfOpenConnectionsNeverLockOutTheTokenHolders) {
    const Handshake withToken{{{"Authorization", std::string("Bearer ") + kToken}}};
    RawClient holder(host, withToken);
    for (int round = 0; round < 3; ++round) {
        HandshakeFlood flood(host, 40);
        EXPECT_EQ(RawClient::handshakeStatus(host, withToken), 101) << "round " << round;
        ASSERT_TRUE(holder.send(openText(pty.slavePath())));
        EXPECT_EQ(holder.receive(), R"({"response": "open", "done": true})");
        ASSERT_TRUE(holder.send(R"({"action": "close", "params": {"device": ")" + pty.slavePath() +
                                R"("}})"));
        EXPECT_EQ(holder.receive(), R"({"response": "close", "done": true})");
    }
    EXPECT_TRUE(log.contains("too many connections in their handshake; closed the oldest"));
}

// A file given with --allow is never offered: said at start, not left for
// a client's refusal to puzzle over.
struct ServiceAllowingAFile : ServiceFixture {
    TempDir dir;
    std::string file;
    void adjust(service::ServiceOptions& options) override {
        file = dir.write("notes.txt", "not a device\n");
        options.allowed.push_back(file);
        options.allowed.push_back(dir.path().string());
    }
};

TEST_F(ServiceAllowingAFile, SaysAtStartThatItIsNotOffered) {
    EXPECT_TRUE(log.contains("WARNING --allow " + file +
                             ": not a character device; it is not "
                             "offered\n"));
    EXPECT_TRUE(log.contains("WARNING --allow " + dir.path().string() +
                             ": not a character device; it is not offered\n"));
    RawClient client(host);
    ASSERT_TRUE(client.send(openText(file)));
    EXPECT_EQ(client.receive(),
              R"({"response": "open", "done": false, "reason": "device not allowed"})");
}

struct TightService : ServiceFixture {
    void adjust(service::ServiceOptions& options) override {
        options.limits.maxClients = 2;
        options.limits.idle = 400ms;
        options.limits.writeDeadline = 200ms;
        options.limits.maxOutboxBytes = 64 << 10;
        options.limits.deviceReadPauseBytes = 8 << 10;
    }
};

TEST_F(TightService, SessionsBeyondTheLimitAreTurnedAway) {
    auto first = std::make_unique<RawClient>(host);
    RawClient second(host);
    EXPECT_EQ(RawClient::handshakeStatus(host), 503);
    EXPECT_TRUE(log.waitFor("too many clients"));
    // The tool says why, with the service's own reason.
    Port third(portName(), 115200, false, false);
    EXPECT_FALSE(third.Open());
    EXPECT_NE(third.lastFailure().find("has as many clients as it takes (it answered 503 Service "
                                       "Unavailable: too many clients (2 at once))"),
              std::string::npos)
        << third.lastFailure();
    first.reset();
    // The slot comes free once the first session has ended.
    EXPECT_TRUE(eventually([&] { return RawClient::handshakeStatus(host) == 101; }));
}

TEST_F(TightService, IdleSessionIsClosedButOneHoldingADeviceStays) {
    Port holder(portName(), 115200, false, true);
    ASSERT_TRUE(holder.Open());
    RawClient idle(host);
    // The bare client neither asks anything nor answers pings.
    EXPECT_EQ(idle.receive(5s), std::nullopt);
    EXPECT_TRUE(log.waitFor("idle; closing it"));
    // The port's client answers pings on its own and keeps its device.
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(holder.Write(Bytes{0x42}));
    EXPECT_EQ(pty.read(1), Bytes{0x42});
}

// The answers of a client that never reads pile up until its outbox limit;
// then that client is dropped and the others go on.
TEST_F(TightService, ClientThatNeverReadsIsDroppedAndOthersAreServed) {
    const auto started = std::chrono::steady_clock::now();
    RawClient flood(host);
    ASSERT_TRUE(flood.send(R"({"action": ")" + std::string(100000, 'x') + R"("})"));
    const std::string unknown = R"({"action": ")" + std::string(64, 'x') + R"("})";
    // A loaded machine's service reads slowly, and a write may wait long
    // for room: the client must not give up (and close) before the service
    // has filled the outbox.
    bool dropped = false;
    for (int i = 0; i < 100000 && !dropped; ++i) {
        dropped = !flood.send(unknown, std::chrono::seconds(60)) ||
                  (i % 256 == 0 && log.contains("reads too slowly"));
    }
    EXPECT_TRUE(log.waitFor("reads too slowly; dropping it"));
    EXPECT_TRUE(requestHostInfo(host).has_value());
    // Its requests were logged at most 20 in each 10 s (a loaded machine
    // may take more than one such window to fill the outbox), and never in
    // full.
    const auto windows = 1 + (std::chrono::steady_clock::now() - started) / 10s;
    EXPECT_LE(log.count("unknown request"), 20u * static_cast<size_t>(windows));
    EXPECT_EQ(log.text().find(std::string(300, 'x')), std::string::npos);
}

TEST_F(TightService, UnknownActionsAreEchoedCut) {
    RawClient client(host);
    ASSERT_TRUE(client.send(R"({"action": ")" + std::string(5000, 'y') + R"("})"));
    EXPECT_EQ(client.receive(), R"({"response": ")" + std::string(64, 'y') +
                                    R"(", "done": false, "reason": "unknown action"})");
    const std::string tooFast = openText(pty.slavePath(), 4'000'001);
    ASSERT_TRUE(client.send(tooFast));
    EXPECT_EQ(client.receive(),
              R"({"response": "open", "done": false, "reason": "invalid baudrate"})");
}

// Nobody drains the device, so a large write cannot finish: it fails for
// its own client after its deadline, and another client is served all the
// while.
TEST_F(TightService, StuckDeviceWriteStallsOnlyItsOwnClient) {
    RawClient writer(host);
    ASSERT_TRUE(writer.send(openText(pty.slavePath(), 4'000'000)));
    ASSERT_EQ(writer.receive(), R"({"response": "open", "done": true})");
    ASSERT_TRUE(writer.send(writeText(pty.slavePath(), 60000, 7)));
    EXPECT_TRUE(requestHostInfo(host).has_value());
    EXPECT_EQ(writer.receive(5s),
              R"({"response": "write", "done": false, "reason": "write timed out"})");
    EXPECT_TRUE(log.contains("failed: Connection timed out"));
    // The device is still this client's, and it still works.
    ASSERT_TRUE(
        writer.send(R"({"action": "close", "params": {"device": ")" + pty.slavePath() + R"("}})"));
    EXPECT_EQ(writer.receive(), R"({"response": "close", "done": true})");
}

TEST_F(TightService, StopEndsTheServiceWhileADeviceWriteIsStuck) {
    RawClient writer(host);
    ASSERT_TRUE(writer.send(openText(pty.slavePath(), 9600)));
    ASSERT_EQ(writer.receive(), R"({"response": "open", "done": true})");
    ASSERT_TRUE(writer.send(writeText(pty.slavePath(), 60000, 1)));
    std::this_thread::sleep_for(200ms);
    server->stop();
    runner.join();  // would hang for the write's whole minute on the wire
    EXPECT_TRUE(log.contains("service stopped"));
    runner = std::thread([] {});
}

// Slow to read but alive: a client that stops reading for a while is not
// taken for a dead one (its pings wait in the socket meanwhile).
struct SlowReaderService : TightService {
    void adjust(service::ServiceOptions& options) override {
        TightService::adjust(options);
        options.limits.idle = 30s;
    }
};

// A device that talks while its client does not read: the service stops
// reading the device rather than growing, and nothing is lost once the
// client reads again.
TEST_F(SlowReaderService, DeviceInputWaitsInTheDeviceWhileTheClientDoesNotRead) {
    RawClient reader(host);
    ASSERT_TRUE(reader.send(openText(pty.slavePath())));
    ASSERT_EQ(reader.receive(), R"({"response": "open", "done": true})");
    const int master = pty.masterFd();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    Bytes sent;
    uint8_t next = 0;
    const size_t ceiling = 64u << 20;
    // Written until the line takes nothing for a second: the service has
    // stopped reading it.
    auto lastProgress = std::chrono::steady_clock::now();
    while (sent.size() < ceiling && std::chrono::steady_clock::now() - lastProgress < 1s) {
        pollfd pfd{master, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
        uint8_t chunk[4096];
        for (uint8_t& byte : chunk)
            byte = next++;
        const ssize_t put = ::write(master, chunk, sizeof chunk);
        ASSERT_TRUE(put > 0 || errno == EAGAIN) << std::strerror(errno);
        if (put > 0) {
            sent.insert(sent.end(), chunk, chunk + put);
            lastProgress = std::chrono::steady_clock::now();
        }
        next = static_cast<uint8_t>(sent.size());
    }
    ASSERT_LT(sent.size(), ceiling) << "the service kept reading for a client that does not";
    Bytes received;
    while (received.size() < sent.size()) {
        const auto message = reader.receive(5s);
        ASSERT_TRUE(message.has_value()) << received.size() << " of " << sent.size();
        const Json input = Json::parse(*message);
        for (const Json& value : input["params"]["buff"])
            received.push_back(value.get<uint8_t>());
    }
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(log.contains("reads too slowly"));
}

// Names are only names: a link to a device that is not offered gets no
// further than the device itself, and a second name of a held device finds
// it busy.
TEST_F(ServiceFixture, DevicesAreKnownByIdentityNotByName) {
    TempDir dir;
    const auto nullLink = dir.path() / "ttyUSB9";
    const auto ptyLink = dir.path() / "adapter";
    std::filesystem::create_symlink("/dev/null", nullLink);
    std::filesystem::create_symlink(pty.slavePath(), ptyLink);
    const struct {
        std::string device;
        std::string answer;
    } cases[] = {
        {nullLink.string(),
         R"({"response": "open", "done": false, "reason": "device not allowed"})"},
        {"/dev/console", R"({"response": "open", "done": false, "reason": "device not allowed"})"},
        {"/dev/tty", R"({"response": "open", "done": false, "reason": "device not allowed"})"},
        // Whether a path the service does not offer exists is not the
        // client's to learn.
        {"/etc/passwd", R"({"response": "open", "done": false, "reason": "device not allowed"})"},
        {"/etc/tav-no-such-file",
         R"({"response": "open", "done": false, "reason": "device not allowed"})"},
        {(dir.path() / "gone").string(),
         R"({"response": "open", "done": false, "reason": "device not allowed"})"},
        // One the service was told to allow may be missing, and may say so.
        {"/nonexistent/ttyX", R"({"response": "open", "done": false, "reason": "no such device"})"},
        {ptyLink.string(), R"({"response": "open", "done": true})"},
    };
    RawClient first(host);
    for (const auto& c : cases) {
        ASSERT_TRUE(first.send(openText(c.device)));
        EXPECT_EQ(first.receive(), c.answer) << c.device;
    }
    RawClient second(host);
    ASSERT_TRUE(second.send(openText(pty.slavePath())));
    EXPECT_EQ(second.receive(), R"({"response": "open", "done": false, "reason": "device busy"})");
}

}  // namespace
}  // namespace tav::test

// The client's side of a guarded service: the shared secret in the opening
// handshake, refusals in the log with their status and what to set, and
// wss:// with the service's certificate verified against a CA file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "log_capture.h"
#include "remote/auth_token.h"
#include "remote/host_info.h"
#include "serialport/port.h"
#include "serialport/remote_backend.h"
#include "temp_dir.h"
#include "test_certificate.h"
#include "ws_test_server.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "/dev/ttyACM0";

// Sets an environment variable for one case, and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // Windows has no setenv; an empty value removes the variable.
        ::_putenv_s(name_, value ? value->c_str() : "");
#else
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

// Waits a loaded machine can take, on the real clock: the cases are about
// what is sent and logged, not about time.
RemoteOptions patientOptions() {
    RemoteOptions options;
    options.connectWait = 10.0;
    return options;
}

std::unique_ptr<Port> remotePort(const std::string& host) {
    auto port = makeRemotePort(kDevice, host, patientOptions(), 115200, false);
    port->setNetworkResponseTimeout(10.0);
    return port;
}

struct SecureFixture : ::testing::Test {
    LogCapture log;
    TempDir dir;
    ScopedEnv noToken{TOKEN_ENV, std::nullopt};
    ScopedEnv noTokenFile{TOKEN_FILE_ENV, std::nullopt};
    ScopedEnv noCaFile{CA_FILE_ENV, std::nullopt};
};

struct TokenCase {
    const char* name;
    std::optional<std::string> token;      // TAV_BLE_TOKEN
    std::optional<std::string> tokenFile;  // content of the TAV_BLE_TOKEN_FILE file
    std::optional<std::string> header;     // the Authorization header sent
};

TEST_F(SecureFixture, TheEnvironmentsTokenGoesInTheHandshakeAndNoOrigin) {
    const TokenCase cases[] = {
        {"no_token", std::nullopt, std::nullopt, std::nullopt},
        {"token", "s3cret", std::nullopt, "Bearer s3cret"},
        {"token_file", std::nullopt, "from-file\n", "Bearer from-file"},
        {"token_before_file", "direct", "from-file\n", "Bearer direct"},
        {"file_with_byte_order_mark", std::nullopt, "\xEF\xBB\xBF" "from-file\r\n",
         "Bearer from-file"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv token(TOKEN_ENV, c.token);
        std::optional<std::string> file;
        if (c.tokenFile)
            file = dir.write(std::string(c.name) + ".token", *c.tokenFile);
        ScopedEnv tokenFile(TOKEN_FILE_ENV, file);
        WsTestServer server(agreeable);
        auto port = remotePort(server.host());
        ASSERT_TRUE(port->Open());
        port->Close();
        ASSERT_EQ(server.handshakes().size(), 1u);
        const Headers headers = server.handshakes().front();
        EXPECT_EQ(headers.contains("authorization") ? std::optional(headers.at("authorization"))
                                                    : std::nullopt,
                  c.header);
        EXPECT_FALSE(headers.contains("origin"));
    }
}

// A connection that fails at once still holds a port's Open for the whole
// connect wait (the exchange looks for a connection until then); the host
// information exchange returns at the failure.
HostInfoLimits patientLimits() {
    HostInfoLimits limits;
    limits.total = 10s;
    return limits;
}

// Whatever is wrong with the token file, the failure names it and says
// which variable to look at, for a listing and a port alike; the port leaves
// the telling to its opener (the tool's "cannot open" line).
TEST_F(SecureFixture, AnUnusableTokenFileFailsTheConnectWithItsReason) {
    const std::string advice =
        ": check TAV_BLE_TOKEN_FILE; it names the file holding the service's token";
    const std::string files[] = {(dir.path() / "missing").string(), dir.write("empty.token", "")};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ScopedEnv tokenFile(TOKEN_FILE_ENV, file);
        WsTestServer server(agreeable);
        const std::string reason = "token file " + file + ": ";
        EXPECT_FALSE(requestHostInfo(server.host(), patientLimits()).has_value());
        auto port = remotePort(server.host());
        EXPECT_FALSE(port->Open());
        const std::string failure = port->lastFailure();
        EXPECT_EQ(failure.rfind(reason, 0), 0u) << failure;
        EXPECT_TRUE(failure.ends_with(advice)) << failure;
        EXPECT_EQ(log.count(reason), 1u) << log.text();  // the listing's line
        EXPECT_TRUE(log.contains("ERROR " + failure + "\n")) << log.text();
        EXPECT_TRUE(server.handshakes().empty());
    }
}

TEST_F(SecureFixture, ARefusedHandshakeFailsWithTheStatusInTheLog) {
    ScopedEnv token(TOKEN_ENV, "wrong");
    for (const auto& [status, words] :
         {std::pair{401u,
                    " refused the token from TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE: it must be the "
                    "one in the service's --token-file (it answered 401 Unauthorized)\n"},
          std::pair{403u,
                    " refused the connection (it answered 403 Forbidden): a handshake that "
                    "names an Origin needs that origin in the service's --allow-origin\n"}}) {
        SCOPED_TRACE(status);
        WsTestServer server(agreeable, ServerOptions{.refuseStatus = status});
        const std::string line = "ERROR the service at " + server.host() + words;
        EXPECT_FALSE(requestHostInfo(server.host(), patientLimits()).has_value());
        EXPECT_TRUE(log.contains(line)) << log.text();
        EXPECT_EQ(server.handshakes().size(), 1u);
        EXPECT_TRUE(server.received().empty());
    }
}

// A connection that cannot come about has nothing more to wait for: the
// Open fails as soon as the reader has, long before the connect wait or the
// opening limit would end, without raising even in raise mode, and leaves
// the reason to its opener (the tool's "cannot open" line) instead of
// logging it at ERROR itself.
TEST_F(SecureFixture, ConnectFailuresEndTheOpenAtOnceWithTheirReason) {
    WsTestServer wantsToken(agreeable, ServerOptions{.refuseStatus = 401});
    const std::string refused = refusingHost();
    struct Case {
        const char* what;
        std::string host;
        std::string failure;
        bool whole;  // else the failure's start: the rest is the resolver's wording
    };
    const Case cases[] = {
        {"nothing listens", refused,
         "connection refused by " + refused +
             " (is the service running? it listens on 8765 unless told otherwise)",
         true},
        {"the service wants a token", wantsToken.host(),
         "the service at " + wantsToken.host() +
             " wants a token: set TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE (it answered 401 "
             "Unauthorized)",
         true},
        // A name with an empty label: no lookup finds it, and the resolver
        // refuses it itself rather than ask a name server the machine may
        // not reach.
        {"no such host", "no..such.host:8765",
         "cannot find the host no..such.host of the serial service: ", false},
    };
    RemoteOptions options;
    options.connectWait = 20.0;
    options.openingLimit = 20s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto port = makeRemotePort(kDevice, c.host, options, 115200, true);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(port->Open());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // half the limits
        EXPECT_FALSE(port->isOpened());
        if (c.whole)
            EXPECT_EQ(port->lastFailure(), c.failure);
        else
            EXPECT_EQ(port->lastFailure().rfind(c.failure, 0), 0u) << port->lastFailure();
    }
    EXPECT_EQ(log.count("loop completed"), std::size(cases));
    EXPECT_FALSE(log.contains("sending request")) << log.text();
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
    EXPECT_TRUE(wantsToken.received().empty());
}

std::string wssHost(const WsTestServer& server, const std::string& name) {
    const std::string host = server.host();
    return "wss://" + name + host.substr(host.find(':'));
}

TEST_F(SecureFixture, TlsServiceWithItsCertificateTrusted) {
    const TestCertificate certificate = writeTestCertificate(dir.path());
    ScopedEnv ca(CA_FILE_ENV, certificate.cert);
    ScopedEnv token(TOKEN_ENV, "over-tls");
    WsTestServer server(
        [](const std::string& request, int) {
            if (actionOf(request) == "info")
                return Reply{{Send{R"({"info": [{"name": "/dev/ttyACM0"}]})"}}};
            return agreeable(request, 0);
        },
        ServerOptions{.tls = certificate});
    for (const char* name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        const std::string host = wssHost(server, name);
        auto port = remotePort(host);
        ASSERT_TRUE(port->Open());
        EXPECT_TRUE(port->Write(Bytes{1, 2}));
        port->Close();
        EXPECT_TRUE(log.contains("INFO connecting to service:" + host + "\n"));
        const auto info = requestHostInfo(host);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->at(0).at("name"), "/dev/ttyACM0");
    }
    for (const Headers& headers : server.handshakes())
        EXPECT_EQ(headers.at("authorization"), "Bearer over-tls");
    EXPECT_EQ(server.handshakes().size(), 4u);
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
}

TEST_F(SecureFixture, TlsServiceThatDoesNotVerifyIsNotTalkedTo) {
    const TestCertificate certificate = writeTestCertificate(dir.path());
    WsTestServer server(agreeable, ServerOptions{.tls = certificate});
    const std::string host = wssHost(server, "127.0.0.1");
    const std::string words =
        "the certificate of the serial service at " + host.substr(6) + " is not trusted (";
    const std::string hint =
        "): set TAV_BLE_CA_FILE to a PEM file with the service's "
        "certificate or the CA that issued it\n";
    EXPECT_FALSE(requestHostInfo(host, patientLimits()).has_value());
    EXPECT_TRUE(log.contains("ERROR " + words)) << log.text();
    auto port = remotePort(host);
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(log.count(words), 1u);  // the listing's line; the port's is its opener's
    EXPECT_EQ(log.count(hint), 1u) << log.text();
    EXPECT_EQ(port->lastFailure().rfind(words, 0), 0u) << port->lastFailure();
    EXPECT_TRUE(port->lastFailure().ends_with(hint.substr(0, hint.size() - 1)));
    EXPECT_TRUE(server.handshakes().empty());
}

TEST_F(SecureFixture, AnUnreadableCaFileFailsTheConnect) {
    const TestCertificate certificate = writeTestCertificate(dir.path());
    const std::string missing = (dir.path() / "no-such-ca.pem").string();
    ScopedEnv ca(CA_FILE_ENV, missing);
    WsTestServer server(agreeable, ServerOptions{.tls = certificate});
    EXPECT_FALSE(requestHostInfo(wssHost(server, "127.0.0.1"), patientLimits()).has_value());
    EXPECT_TRUE(log.contains("ERROR CA file " + missing + " (TAV_BLE_CA_FILE): ")) << log.text();
}

}  // namespace
}  // namespace tav::test

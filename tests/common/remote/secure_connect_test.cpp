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

TEST_F(SecureFixture, AnUnusableTokenFileFailsTheConnectWithItsReason) {
    const std::string missing = (dir.path() / "missing").string();
    ScopedEnv tokenFile(TOKEN_FILE_ENV, missing);
    WsTestServer server(agreeable);
    const std::string reason = "token file " + missing + ": ";
    EXPECT_FALSE(requestHostInfo(server.host(), patientLimits()).has_value());
    EXPECT_TRUE(log.contains("ERROR " + reason)) << log.text();
    auto port = remotePort(server.host());
    EXPECT_FALSE(port->Open());
    // Once from each: the port's line is its reader's.
    EXPECT_TRUE(
        log.contains("ERROR _process_websock (/dev/ttyACM0, " + server.host() + "):" + reason))
        << log.text();
    EXPECT_EQ(log.count(reason), 2u);
    EXPECT_TRUE(server.handshakes().empty());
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

TEST_F(SecureFixture, ARefusedPortFailsItsOpenWithTheStatusInTheLog) {
    WsTestServer server(agreeable, ServerOptions{.refuseStatus = 401});
    auto port = remotePort(server.host());
    EXPECT_FALSE(port->Open());
    EXPECT_FALSE(port->isOpened());
    EXPECT_EQ(port->lastFailure(), "the service at " + server.host() +
                                       " wants a token: set TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE "
                                       "(it answered 401 Unauthorized)");
    EXPECT_TRUE(log.contains("ERROR _process_websock (/dev/ttyACM0, " + server.host() +
                             "):the service at " + server.host() +
                             " wants a token: set TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE (it answered "
                             "401 Unauthorized)\n"))
        << log.text();
    EXPECT_TRUE(server.received().empty());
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
    EXPECT_EQ(log.count(words), 2u);  // the listing's line and the port reader's
    EXPECT_EQ(log.count(hint), 2u) << log.text();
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

// Failures around a serial service in words: each names the address and
// port that was tried, the failure's own text and what fixes it, and never
// the library's source locations or error numbers.
#include "remote/connect_failure_text.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <string>

#include "aux/exceptions.h"

namespace tav::test {
namespace {

using boost::system::error_code;
using Stage = ConnectFailure::Stage;
namespace asio_error = boost::asio::error;

// "%m" in an expected text stands for the code's own message, which is the
// operating system's wording.
std::string expand(std::string text, const error_code& code) {
    // Only the first %m is replaced, and a text without one comes back as it was, so cases whose
    // wording ignores the code can go through here too.
    if (const size_t at = text.find("%m"); at != std::string::npos)
        text.replace(at, 2, code.message());
    return text;
}

// These two marks, the category prefix and a header's file name, are what a Boost error's full
// text would bring in.
void expectReadable(const std::string& text) {
    EXPECT_EQ(text.find("system:"), std::string::npos) << text;
    EXPECT_EQ(text.find(".hpp"), std::string::npos) << text;
}

// The host is the text as the user wrote it, with or without scheme and port, since the hint
// depends on that form. The text is the whole expected message.
struct ConnectCase {
    const char* what;
    const char* host;
    ConnectFailure failure;
    const char* text;
};

// The start of the separate hint; the host as written and :8765 follow it. A refused connection
// words the same advice differently, inside its parentheses, so this string would not be found
// there.
const std::string kHint = "; the service listens on 8765 unless told otherwise: write ";

TEST(ConnectFailureText, NamesTheServiceTheFailureAndTheWayOut) {
    // A case leaves out the fields its stage does not need. The two 401 cases differ only in
    // tokenSent: without it the user is told to set a token, with it that the one sent is wrong.
    // Of the other answers, 403 and 503 have advice of their own, and 404 shows the general
    // wording. A timeout while connecting is put as "no answer in time" instead of the code's
    // message.
    const ConnectCase cases[] = {
        {"refused with a port",
         "127.0.0.1:1",
         {.stage = Stage::Connect, .code = asio_error::connection_refused},
         "connection refused by 127.0.0.1:1 (is the service running? it listens on 8765 unless "
         "told otherwise)"},
        {"refused without a port",
         "gateway",
         {.stage = Stage::Connect, .code = asio_error::connection_refused},
         "connection refused by gateway:80 (is the service running? it listens on 8765 unless "
         "told otherwise: write gateway:8765)"},
        {"refused at an IPv6 address",
         "[::1]:9000",
         {.stage = Stage::Connect, .code = asio_error::connection_refused},
         "connection refused by [::1]:9000 (is the service running? it listens on 8765 unless "
         "told otherwise)"},
        {"unreachable over TLS without a port",
         "wss://gateway",
         {.stage = Stage::Connect, .code = asio_error::host_unreachable},
         "cannot reach the serial service at gateway:443: %m; the service listens on 8765 unless "
         "told otherwise: write wss://gateway:8765"},
        {"scheme kept in the hint",
         "ws://gw.lan",
         {.stage = Stage::Connect, .code = asio_error::network_unreachable},
         "cannot reach the serial service at gw.lan:80: %m; the service listens on 8765 unless "
         "told otherwise: write ws://gw.lan:8765"},
        {"connect timed out",
         "gw.lan:8765",
         {.stage = Stage::Connect, .code = boost::beast::error::timeout},
         "cannot reach the serial service at gw.lan:8765: no answer in time"},
        // Where the failure came about decides, not the code's category: on
        // Windows a lookup's codes are the system's, as a refusal's are, and
        // anywhere a lookup may end with a system error of its own.
        {"name not found",
         "gw.lan:8765",
         {.stage = Stage::Resolve, .code = asio_error::host_not_found},
         "cannot find the host gw.lan of the serial service: %m"},
        {"name lookup ended by a system error",
         "gw.lan:8765",
         {.stage = Stage::Resolve, .code = error_code(EMFILE, boost::system::system_category())},
         "cannot find the host gw.lan of the serial service: %m"},
        {"no answer without a port",
         "gw",
         {.stage = Stage::NoAnswer},
         "no answer from the serial service at gw:80 in time; the service listens on 8765 unless "
         "told otherwise: write gw:8765"},
        {"token wanted",
         "h:1",
         {.stage = Stage::Refused, .status = 401, .detail = "Unauthorized"},
         "the service at h:1 wants a token: set TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE (it answered "
         "401 Unauthorized)"},
        {"token refused",
         "h:1",
         {.stage = Stage::Refused, .status = 401, .detail = "Unauthorized", .tokenSent = true},
         "the service at h:1 refused the token from TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE: it must "
         "be the one in the service's --token-file (it answered 401 Unauthorized)"},
        {"origin refused",
         "h:1",
         {.stage = Stage::Refused, .status = 403, .detail = "Forbidden"},
         "the service at h:1 refused the connection (it answered 403 Forbidden): a handshake that "
         "names an Origin needs that origin in the service's --allow-origin"},
        {"too many clients",
         "h:1",
         {.stage = Stage::Refused, .status = 503, .detail = "Service Unavailable"},
         "the service at h:1 has as many clients as it takes (it answered 503 Service "
         "Unavailable): try again when one has ended, or start it with a higher --max-clients"},
        {"a web server on port 80",
         "gateway",
         {.stage = Stage::Refused, .status = 404, .detail = "Not Found"},
         "the service at gateway:80 refused the WebSocket connection (it answered 404 Not Found)"
         "; the service listens on 8765 unless told otherwise: write gateway:8765"},
        {"certificate not trusted",
         "wss://h:1",
         {.stage = Stage::Untrusted, .detail = "self-signed certificate"},
         "the certificate of the serial service at h:1 is not trusted (self-signed certificate): "
         "set TAV_BLE_CA_FILE to a PEM file with the service's certificate or the CA that issued "
         "it"},
        {"certificate for another name",
         "wss://localhost:1",
         {.stage = Stage::WrongHost, .detail = "localhost"},
         "the certificate of the serial service at localhost:1 is not for localhost: name the "
         "host as the certificate does, or give the service a certificate for this name"},
        {"TLS to a plain service",
         "wss://h:1",
         {.stage = Stage::Tls, .code = boost::asio::ssl::error::stream_truncated},
         "TLS handshake with the serial service at h:1 failed: %m; a service started without "
         "--tls-cert speaks plain ws://: name it without wss://"},
        {"handshake cut short",
         "h:1",
         {.stage = Stage::Handshake, .code = boost::beast::http::error::end_of_stream},
         "the serial service at h:1 did not complete the WebSocket handshake: %m"},
    };
    for (const ConnectCase& c : cases) {
        // Names the case in a failure report, as all of them run in one test.
        SCOPED_TRACE(c.what);
        const std::string text = connectFailureText(c.host, c.failure);
        // The whole text is compared, so a change of wording in the code has to be made in the
        // table too.
        EXPECT_EQ(text, expand(c.text, c.failure.code));
        expectReadable(text);
    }
}

// The hint's host text names the default port and parses as such.
TEST(ConnectFailureText, TheHintOnlyWhenTheHostNamesNoPort) {
    // An unreachable host is used because its message carries the separate hint that kHint can
    // find.
    const ConnectFailure unreachable{.stage = Stage::Connect, .code = asio_error::host_unreachable};
    // What counts is whether a port was written, not which one: gw:80 names the default and still
    // gets no hint.
    for (const char* host : {"gw:80", "gw:8765", "wss://gw:443", "[::1]:80"}) {
        EXPECT_EQ(connectFailureText(host, unreachable).find(kHint), std::string::npos) << host;
    }
    for (const char* host : {"gw", "ws://gw", "wss://gw", "[::1]"}) {
        EXPECT_NE(connectFailureText(host, unreachable).find(kHint + host + ":8765"),
                  std::string::npos)
            << host;
    }
}

// Two ways for a connection to fail once it is up: the transport breaks, told with the system's
// message, or the service sends something invalid, told with the description given by the caller.
TEST(ConnectFailureText, ABrokenConnectionNamesTheService) {
    const error_code reset = asio_error::connection_reset;
    EXPECT_EQ(connectionLostText("gw:8765", reset),
              "the connection to the serial service at gw:8765 broke: " + reset.message());
    EXPECT_EQ(protocolFailureText("[::1]:9000", "input byte out of range: 300"),
              "the serial service at [::1]:9000 broke the protocol: input byte out of range: 300");
}

// The reason as the service sends it, and the full message made from it.
struct RefusalCase {
    const char* reason;
    const char* text;
};

// Known reasons get advice after them, in which the device and the service's address are repeated
// so that the option and the tav_ports command can be copied. A reason without advice of its own,
// here the invalid baudrate, ends the message as it came.
TEST(RequestRefusalText, SaysWhatTheServiceWantsForEachReason) {
    const RefusalCase cases[] = {
        {"device not allowed",
         "the service at 127.0.0.1:5000 refused to open /dev/pts/3: device not allowed: it "
         "offers devices with a USB identity, and others only when started with --allow "
         "/dev/pts/3; tav_ports 127.0.0.1:5000 lists the devices it offers"},
        {"no such device",
         "the service at 127.0.0.1:5000 refused to open /dev/pts/3: no such device: tav_ports "
         "127.0.0.1:5000 lists the devices it offers"},
        {"device busy",
         "the service at 127.0.0.1:5000 refused to open /dev/pts/3: device busy: another client "
         "has it open"},
        {"invalid baudrate",
         "the service at 127.0.0.1:5000 refused to open /dev/pts/3: invalid baudrate"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(requestRefusalText("127.0.0.1:5000", "open", "/dev/pts/3", c.reason), c.text);
    }
}

// The advice depends on the error code: a port in use suggests stopping the other program or
// choosing another port, a denied one explains the limit at 1024. The middle part is the system's
// wording, so the expected text takes it from the code.
TEST(ListenFailureText, NamesTheAddressAndPortAndTheWayOut) {
    const error_code inUse = asio_error::address_in_use;
    EXPECT_EQ(listenFailureText("127.0.0.1", 8765, inUse),
              "cannot listen on 127.0.0.1:8765: " + inUse.message() +
                  ": another program (another tav_serial_service?) has that port; stop it or "
                  "choose another with --port");
    const error_code denied = asio_error::access_denied;
    // A bare IPv6 address gets brackets, or its colons would run into the one before the port.
    EXPECT_EQ(listenFailureText("::", 80, denied),
              "cannot listen on [::]:80: " + denied.message() +
                  ": ports below 1024 need privileges; choose another with --port");
}

TEST(FailureText, ASystemErrorIsItsMessageWithoutTheLibrarysLocation) {
    // The error code keeps only a pointer to the location, so the object has to outlive it; static
    // storage sees to that.
    static constexpr boost::source_location where = BOOST_CURRENT_LOCATION;
    const error_code refused(ECONNREFUSED, boost::system::system_category(), &where);
    const boost::system::system_error located(refused);
    // Makes sure that what() does contain the category text, as the checks below would otherwise
    // pass without proving anything.
    ASSERT_NE(std::string(located.what()).find("system:"), std::string::npos) << located.what();
    EXPECT_EQ(failureText(located), refused.message());
    expectReadable(failureText(located));
    // An exception that is not a system error has no location to remove, and its own text is used
    // whole.
    EXPECT_EQ(failureText(std::runtime_error("device disconnected")), "device disconnected");
}

}  // namespace
}  // namespace tav::test

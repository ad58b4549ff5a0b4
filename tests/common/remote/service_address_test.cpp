// Host texts of remote ports: plain or TLS, the default ports, the Host
// header and the URI in the log.
#include <gtest/gtest.h>

#include <stdexcept>

#include "remote/ws_connection.h"

namespace tav::test {
namespace {

// A host text and what parsing must give for it: authority keeps the port and the IPv6 brackets as
// written, while address drops the brackets and port holds the scheme's default when the text
// names none.
struct AddressCase {
    const char* text;
    bool tls;
    const char* authority;
    const char* address;
    const char* port;
    const char* uri;
};

TEST(ServiceAddress, SchemeDecidesTlsAndTheDefaultPort) {
    const AddressCase cases[] = {
        {"gw.lan", false, "gw.lan", "gw.lan", "80", "ws://gw.lan"},
        {"gw.lan:8765", false, "gw.lan:8765", "gw.lan", "8765", "ws://gw.lan:8765"},
        {"ws://gw.lan", false, "gw.lan", "gw.lan", "80", "ws://gw.lan"},
        {"wss://gw.lan", true, "gw.lan", "gw.lan", "443", "wss://gw.lan"},
        {"wss://gw.lan:8765", true, "gw.lan:8765", "gw.lan", "8765", "wss://gw.lan:8765"},
        {"wss://[::1]:9000", true, "[::1]:9000", "::1", "9000", "wss://[::1]:9000"},
        {"127.0.0.1:1", false, "127.0.0.1:1", "127.0.0.1", "1", "ws://127.0.0.1:1"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ServiceAddress address = parseServiceAddress(c.text);
        EXPECT_EQ(address.tls, c.tls);
        EXPECT_EQ(address.authority, c.authority);
        EXPECT_EQ(address.endpoint.address, c.address);
        EXPECT_EQ(address.endpoint.port, c.port);
        EXPECT_EQ(serviceUri(c.text), c.uri);
    }
}

// These texts must throw instead of falling back to a default: no host at all, a port outside 1 to
// 65535 (0 and 99999) or not a number, a path after the host, and a scheme other than ws and wss.
TEST(ServiceAddress, TextsWithoutAHostOrWithABadPortAreRefused) {
    for (const char* text :
         {"", "wss://", "ws://", "wss://:443", "wss://gw.lan:0", "wss://gw.lan:99999",
          "gw.lan:port", "wss://gw.lan/path", "https://gw.lan"}) {
        EXPECT_THROW(parseServiceAddress(text), std::invalid_argument) << text;
    }
}

}  // namespace
}  // namespace tav::test

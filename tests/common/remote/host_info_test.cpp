// The host information exchange and the remote port lists built on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "remote/host_info.h"
#include "serialport/port.h"
#include "ws_test_server.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

// Checks that a host's answer to the info request comes back as its port list, and that port names
// carrying a host resolve through that same exchange. A WsTestServer plays the host, scripted
// either by answerInfo, which replies with kInfo, or by replies that carry no info list or never
// come. The two entries of kInfo share vid, pid and serial number, one sent as the text abc and
// the other as the number 2748, so an alias has two matches to choose between.
const std::string kInfo =
    R"({"info": [{"vid": 4292, "pid": 60000, "uuid": "abc", "name": "/dev/ttyUSB3", "description": "CP2102"}, )"
    R"({"vid": 4292, "pid": 60000, "uuid": 2748, "name": "/dev/ttyUSB1"}]})";

Reply answerInfo(const std::string&, int) {
    return Reply{{Send{kInfo}}};
}

// Keeps the cases that wait for a silent server short: 300 ms in total lies well under the 2 s
// each case may take.
HostInfoLimits shortLimits() {
    HostInfoLimits limits;
    limits.total = 300ms;
    limits.connection.opening = 200ms;
    limits.connection.handshake = 200ms;
    return limits;
}

TEST(HostInfo, ReturnsTheInfoListAndLogsTheAnswer) {
    LogCapture log;
    WsTestServer server(answerInfo);
    const auto info = requestHostInfo(server.host());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, Json::parse(kInfo)["info"]);
    EXPECT_EQ(server.received(), std::vector<std::string>{R"({"action": "info"})"});
    EXPECT_EQ(log.text(), "INFO Port metadata for host:" + server.host() + " MD:" + kInfo + "\n");
}

TEST(HostInfo, NoProperAnswerGivesNoneWithoutALogLine) {
    struct Case {
        const char* name;
        Script script;
        ServerMode mode;
    };
    const Case cases[] = {
        {"answer_without_info",
         [](const std::string&, int) { return Reply{{Send{R"({"ports": []})"}}}; },
         ServerMode::WebSocket},
        {"answer_not_json", [](const std::string&, int) { return Reply{{Send{"ports"}}}; },
         ServerMode::WebSocket},
        {"closes_without_answer",
         [](const std::string&, int) {
             return Reply{{}, true};
         },
         ServerMode::WebSocket},
        {"never_answers", [](const std::string&, int) { return Reply{}; }, ServerMode::WebSocket},
        {"never_handshakes", answerInfo, ServerMode::SilentTcp},
    };
    for (const Case& c : cases) {
        LogCapture log;
        WsTestServer server(c.script, c.mode);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(requestHostInfo(server.host(), shortLimits()), std::nullopt) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
        EXPECT_EQ(log.text(), "") << c.name;
    }
    // An unreachable host, an empty one and a port that is not a number end like a bad answer:
    // none, without an exception.
    EXPECT_EQ(requestHostInfo(refusingHost(), shortLimits()), std::nullopt);
    EXPECT_EQ(requestHostInfo("", shortLimits()), std::nullopt);
    EXPECT_EQ(requestHostInfo("127.0.0.1:notaport", shortLimits()), std::nullopt);
}

TEST(HostInfo, RemoteAliasesResolveThroughTheExchange) {
    WsTestServer server(answerInfo);
    const std::string host = server.host();
    EXPECT_EQ(Port::portNameFromAlias("uuid:ABC", host), "/dev/ttyUSB1");  // 2748 == 0xabc
    // Matches are sorted by name, so ttyUSB1 precedes ttyUSB3 although kInfo lists them the other
    // way round, and index -1 takes the last.
    EXPECT_EQ(Port::portNameFromAlias("vidpid:0x10c4ea60#-1", host), "/dev/ttyUSB3");
    EXPECT_EQ(Port::portByUUID("0xabc", host), "/dev/ttyUSB1");
    EXPECT_EQ(Port::portListByUUID("abc", host),
              (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB3"}));
    EXPECT_EQ(Port::portList(host).size(), 2u);
    EXPECT_EQ((*Port::portMetadata("/dev/ttyUSB3@" + host))["description"], "CP2102");

    Port port("uuid:abc#1@" + host);
    EXPECT_EQ(port.devName(), "/dev/ttyUSB3");
    EXPECT_EQ(port.host(), host);
    Port unmatched("uuid:fff@" + host);
    EXPECT_EQ(unmatched.devName(), std::nullopt);
    EXPECT_FALSE(unmatched.Open());           // an alias that matched nothing opens nothing
    // Four alias and serial lookups, the list, the metadata and the two Port constructions make
    // eight; the failed Open sends no request.
    EXPECT_EQ(server.received().size(), 8u);  // one exchange per lookup, nothing cached
}

}  // namespace
}  // namespace tav::test

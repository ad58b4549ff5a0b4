// tav_serial_service in-process on 127.0.0.1, serving a pseudo-terminal,
// driven by real remote Ports and by a bare client that misbehaves.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "aux/exceptions.h"
#include "pty_pair.h"
#include "raw_client.h"
#include "remote/host_info.h"
#include "service_fixture.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ServiceFixture, RelaysBytesBothWaysThroughTheDevice) {
    {
        Port port(portName(), 115200, false, true);
        ASSERT_TRUE(port.Open());
        EXPECT_TRUE(port.Write(Bytes{0x01, 0x03, 0x0C, 0x00}));
        EXPECT_EQ(pty.read(4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
        pty.write(Bytes{0x04, 0x0E, 0x04});
        pty.write(Bytes{0x01, 0x03, 0x0C, 0x00});
        EXPECT_EQ(port.Read(3), (Bytes{0x04, 0x0E, 0x04}));
        EXPECT_EQ(port.Read(4), (Bytes{0x01, 0x03, 0x0C, 0x00}));
        // A larger block keeps its order across relay chunks.
        Bytes block(5000);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 7);
        pty.write(block);
        EXPECT_EQ(port.Read(block.size()), block);
        port.Close();
    }
    EXPECT_TRUE(log.waitFor("client disconnected: 127.0.0.1:"));
    const std::string text = log.text();
    EXPECT_NE(text.find("INFO client connected: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(text.find("INFO opened " + pty.slavePath() + " at 115200 for 127.0.0.1:"),
              std::string::npos);
    EXPECT_NE(text.find("(closed by client)"), std::string::npos);
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

TEST_F(ServiceFixture, OpensOnlyListedOrAllowedDevices) {
    for (const std::string device : {"/dev/null", "/etc/passwd", "/dev/pts/ptmx"}) {
        Port port(device + "@" + host, 115200, false, true);
        EXPECT_FALSE(port.Open()) << device;  // done false: no exception
        EXPECT_TRUE(log.contains("refused to open " + device + " for 127.0.0.1:")) << device;
    }
    Port missing("/nonexistent/ttyX@" + host, 115200, false, true);
    EXPECT_FALSE(missing.Open());
    EXPECT_TRUE(log.contains("ERROR refused to open /nonexistent/ttyX for 127.0.0.1:"));
    EXPECT_TRUE(log.contains(": no such device\n"));
}

TEST_F(ServiceFixture, ADeviceBelongsToOneClientUnlessForced) {
    Port first(portName());
    Port second(portName());
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    ASSERT_TRUE(second.Open(true));
    EXPECT_FALSE(first.Write(Bytes{1}));  // the device was taken over
    EXPECT_TRUE(second.Write(Bytes{2}));
    EXPECT_EQ(pty.read(1), Bytes{2});
    EXPECT_TRUE(log.contains("(taken over by 127.0.0.1:"));
}

// The service takes its devices exclusively too: one that a program on the
// service's machine holds is refused, and comes free when that program ends.
TEST_F(ServiceFixture, DeviceHeldOnTheServiceMachineIsRefused) {
    auto local = std::make_unique<Port>(pty.slavePath(), 115200, false, true);
    ASSERT_TRUE(local->Open());
    Port remote(portName(), 115200, false, true);
    EXPECT_FALSE(remote.Open());
    EXPECT_TRUE(log.contains("ERROR cannot open " + pty.slavePath() + " for 127.0.0.1:"));
    EXPECT_TRUE(
        log.contains("device " + pty.slavePath() + " is busy: another program is using it"));
    local.reset();
    EXPECT_TRUE(remote.Open());
}

// The list offers USB serial devices and the allowed ones that exist; never
// a console or an on-board UART nobody allowed.
TEST_F(ServiceFixture, InfoOffersUsbDevicesAndAllowedOnes) {
    const auto info = requestHostInfo(host);
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(info->is_array());
    Json expected = Json::array();
    for (const PortEntry& entry : Port::portList()) {
        if (entryVidPid(entry).value_or(0) != 0)
            expected.push_back(entry);
    }
    Json own = Json::object();
    own["vid"] = 0;
    own["pid"] = 0;
    own["uuid"] = "-";
    own["name"] = pty.slavePath();
    own["description"] = "allowed by the service";
    expected.push_back(own);
    EXPECT_EQ(*info, expected);
}

TEST_F(ServiceFixture, SurvivesMalformedRequests) {
    const std::string dev = pty.slavePath();
    const struct {
        std::string request;
        std::optional<std::string> answer;  // none: the service must stay quiet
    } exchange[] = {
        {"garbage", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"({"noaction": 1})", std::nullopt},
        {R"({"action": "dance"})",
         R"({"response": "dance", "done": false, "reason": "unknown action"})"},
        {R"({"action": 7})", std::nullopt},
        {R"({"action": "open"})", R"({"response": "open", "done": false, "reason": "no device"})"},
        {R"({"action": "open", "params": [1]})",
         R"({"response": "open", "done": false, "reason": "no device"})"},
        {R"({"action": "open", "params": {"device": 5}})",
         R"({"response": "open", "done": false, "reason": "no device"})"},
        {R"({"action": "open", "params": {"device": ")" + dev + R"(", "baudrate": "fast"}})",
         R"({"response": "open", "done": false, "reason": "invalid baudrate"})"},
        {R"({"action": "open", "params": {"device": ")" + dev + R"(", "baudrate": 0}})",
         R"({"response": "open", "done": false, "reason": "invalid baudrate"})"},
        {R"({"action": "write", "params": {"device": ")" + dev + R"(", "buff": [1]}})",
         R"({"response": "write", "done": false, "reason": "device not open"})"},
        {R"({"action": "close", "params": {"device": ")" + dev + R"("}})",
         R"({"response": "close", "done": false, "reason": "device not open"})"},
        {R"({"action": "open", "params": {"device": ")" + dev + R"(", "baudrate": 9600}})",
         R"({"response": "open", "done": true})"},
        {R"({"action": "write", "params": {"device": ")" + dev + R"(", "buff": [256]}})",
         R"({"response": "write", "done": false, "reason": "buff is not a list of bytes"})"},
        {R"({"action": "write", "params": {"device": ")" + dev + R"(", "buff": [-1]}})",
         R"({"response": "write", "done": false, "reason": "buff is not a list of bytes"})"},
        {R"({"action": "write", "params": {"device": ")" + dev + R"(", "buff": "AQ=="}})",
         R"({"response": "write", "done": false, "reason": "buff is not a list of bytes"})"},
        {R"({"action": "write", "params": {"device": "/dev/other", "buff": [1]}})",
         R"({"response": "write", "done": false, "reason": "device not open"})"},
        {R"({"action": "write", "params": {"device": ")" + dev + R"(", "buff": [65]}})",
         R"({"response": "write", "done": true})"},
    };
    RawClient client(host);
    for (const auto& step : exchange) {
        ASSERT_TRUE(client.send(step.request)) << step.request;
        if (step.answer) {
            EXPECT_EQ(client.receive(), *step.answer) << step.request;
        }
    }
    EXPECT_EQ(pty.read(1), Bytes{65});
    // Nothing unasked for is waiting: the malformed texts got no answer.
    ASSERT_TRUE(client.send(R"({"action": "close", "params": {"device": ")" + dev + R"("}})"));
    EXPECT_EQ(client.receive(), R"({"response": "close", "done": true})");
    EXPECT_EQ(log.count("ERROR malformed request from 127.0.0.1:"), 4u);
    EXPECT_TRUE(requestHostInfo(host).has_value());  // and it still serves others
}

// A request nested thousands deep would overflow the stack when copied; it
// is taken for what it is, a malformed request, and the service goes on.
TEST_F(ServiceFixture, DeeplyNestedRequestIsMalformed) {
    RawClient client(host);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    ASSERT_TRUE(client.send(R"({"action": "open", "params": )" + deep + ", \"x\": 1}"));
    EXPECT_TRUE(log.waitFor("malformed request from 127.0.0.1:"));
    EXPECT_TRUE(requestHostInfo(host).has_value());
}

// The service promises to drop the sender and keep serving; whether the
// sender's own write completes before the drop is a race, so it is not checked.
TEST_F(ServiceFixture, OversizedMessageDropsOnlyThatClient) {
    RawClient client(host);
    (void)client.send(std::string(2 << 20, ' '));
    EXPECT_EQ(client.receive(), std::nullopt);
    EXPECT_TRUE(log.waitFor("client disconnected"));
    EXPECT_TRUE(requestHostInfo(host).has_value());
}

// A device that goes away is reported to its client at once, in a local
// port's words, and stays that client's until it closes it: nobody else is
// handed the device while its client still thinks it has it.
TEST_F(ServiceFixture, VanishedDeviceIsToldAtOnceAndStaysItsClients) {
    constexpr double kReadWait = 60.0;
    Port port(portName(), 115200, false, true);
    ASSERT_TRUE(port.Open());
    port.setReadTimeout(kReadWait);
    pty.closeMaster();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(port.Read(1), TAVSerialPortException);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              kReadWait);
    EXPECT_EQ(port.lastFailure(), "device disconnected");
    EXPECT_THROW(port.Write(Bytes{1}), TAVSerialPortException);
    EXPECT_TRUE(log.contains("ERROR device " + pty.slavePath() + " of 127.0.0.1:"));

    // The device comes back under its old name and number (a pseudo-terminal
    // takes the lowest free number; a replugged adapter often does too).
    // Another test running beside this one may hold that number for a
    // while: wait for it to be free.
    std::optional<PtyPair> replugged;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!replugged && std::chrono::steady_clock::now() < giveUp) {
        replugged.emplace();
        if (replugged->slavePath() != pty.slavePath()) {
            replugged.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!replugged) {
        port.Close();
        GTEST_SKIP() << "another test kept the pseudo-terminal's number for 10 s";
    }
    const std::string openRequest =
        R"({"action": "open", "params": {"device": ")" + pty.slavePath() + R"("}})";
    RawClient other(host);
    ASSERT_TRUE(other.send(openRequest));
    EXPECT_EQ(other.receive(), R"({"response": "open", "done": false, "reason": "device busy"})");
    port.Close();
    EXPECT_TRUE(log.waitFor("(closed by client)"));
    ASSERT_TRUE(other.send(openRequest));
    EXPECT_EQ(other.receive(), R"({"response": "open", "done": true})");
}

// A close lets the bytes still on their way out reach the device, as a
// local close does, rather than discarding them.
TEST_F(ServiceFixture, CloseLetsTheLastBytesOut) {
    Bytes block(3000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 13);
    {
        Port port(portName(), 115200, false, true);
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.Write(block));  // nobody reads the device side yet
        port.Close();
    }
    EXPECT_TRUE(log.waitFor("(closed by client)"));
    EXPECT_EQ(pty.read(block.size()), block);
}

// Stopping the service ends every session; the client sees its port close.
TEST_F(ServiceFixture, StopEndsSessionsWithOpenDevices) {
    Port port(portName(), 115200, false, true);
    ASSERT_TRUE(port.Open());
    server->stop();
    runner.join();
    EXPECT_TRUE(eventually([&] { return !port.isOpened(); }));
    EXPECT_THROW(port.Read(1), TAVSerialPortException);
    port.Close();
    runner = std::thread([] {});  // TearDown joins a runner
}

}  // namespace
}  // namespace tav::test

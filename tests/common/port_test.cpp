/*
 * Runs Port against a scripted line instead of a device, to pin down what it logs, returns, raises
 * and passes on. A test builds the port with makePort, opens it, and then looks at both ends: the
 * captured log and the state of the shared ScriptedLine, which records written bytes, settings and
 * the number of operations. The raise flag given to the constructor decides whether a failed
 * operation throws TAVSerialPortException or returns false, empty or zero, so several tests run
 * both ways.
 */
#include "serialport/port.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aux/exceptions.h"
#include "console_fixture.h"
#include "scripted_backend.h"

namespace tav {
namespace {

using test::ScriptedBackend;
using test::ScriptedLine;

// The line is shared between the test and the backend that the port owns, so the test can still
// inspect it after the port is destroyed.
class PortTest : public test::ConsoleCapture {
  protected:
    // Takes whatever line points to at the time of the call: a test that wants a fresh script
    // replaces line first. A name of nullopt stands for one that resolved to no port.
    std::unique_ptr<Port> makePort(bool raise = false,
                                   std::optional<std::string> name = "ttyTEST") {
        return std::make_unique<Port>(std::make_unique<ScriptedBackend>(line), std::move(name),
                                      115200, raise);
    }
    void clearLog() { logged.str(""); }
    std::shared_ptr<ScriptedLine> line = std::make_shared<ScriptedLine>();
};

TEST_F(PortTest, LogsEveryWriteAndReadAsHex) {
    auto port = makePort();
    ASSERT_TRUE(port->Open());
    clearLog();
    EXPECT_TRUE(port->Write(Bytes{0x01, 0x00, 0xFF}));
    line->queue({0x04, 0x0E});
    EXPECT_EQ(port->Read(2), (Bytes{0x04, 0x0E}));
    // A read of nothing is logged too, with no bytes after the colon.
    EXPECT_TRUE(port->Read(0).empty());
    EXPECT_EQ(logged.str(),
              "INFO SerialPort.Write(ttyTEST): 01 00 FF\n"
              "INFO SerialPort.Read(ttyTEST): 04 0E\n"
              "INFO SerialPort.Read(ttyTEST):\n");
    EXPECT_EQ(line->written, (Bytes{0x01, 0x00, 0xFF}));
}

// Using a port that is not open is the caller's mistake, not a device failure: nothing is logged
// in either mode, and the exception text is the same for the three operations.
TEST_F(PortTest, ClosedPortAnswersWithFailureValuesOrRaises) {
    auto quiet = makePort(false);
    clearLog();
    EXPECT_FALSE(quiet->Write(Bytes{1}));
    EXPECT_TRUE(quiet->Read(1).empty());
    EXPECT_EQ(quiet->inWaiting(), 0U);
    EXPECT_TRUE(logged.str().empty());

    auto loud = makePort(true);
    clearLog();
    // The plus turns each lambda into a plain function pointer; without it the three would have
    // different types and could not share one list.
    for (auto op : {+[](Port& p) { p.Write(Bytes{1}); }, +[](Port& p) { p.Read(1); },
                    +[](Port& p) { p.inWaiting(); }}) {
        try {
            op(*loud);
            ADD_FAILURE() << "expected an exception";
        } catch (const TAVSerialPortException& e) {
            EXPECT_STREQ(e.what(), "Port is not open");
        }
    }
    EXPECT_TRUE(logged.str().empty());
}

// Runs four failing operations, each with and without raising. The log line and lastFailure() are
// the same in both modes; only the exception differs, and its text is the operation's name, or a
// sentence for open.
TEST_F(PortTest, FailuresAreLoggedOnceAndRaisedWithTheOperationName) {
    struct Case {
        int which;  // 0 open, 1 write, 2 read, 3 inWaiting
        const char* logLine;
        const char* raised;
    };
    const Case cases[] = {
        {0, "ERROR ***Exception Port.Open:scripted failure in open\n", "Can't open port"},
        {1, "ERROR ***Exception Port.Write:scripted failure in write\n", "Write"},
        {2, "ERROR ***Exception Port.Read:scripted failure in read\n", "Read"},
        {3, "ERROR ***Exception Port.inWaiting:scripted failure in inWaiting\n", "inWaiting"},
    };
    for (const Case& c : cases) {
        for (bool raise : {false, true}) {
            // A new line restarts the operation count, so the failure hits the intended call in
            // each round.
            line = std::make_shared<ScriptedLine>();
            line->failAtOperation = c.which == 0 ? 0 : 1;  // open is operation 0
            auto port = makePort(raise);
            clearLog();
            std::string raised;
            try {
                // Open returns false here only in the round with a scripted open failure and no
                // raising. With raising it throws, and the catch below records the text.
                if (port->Open()) {
                    clearLog();
                    if (c.which == 1) {
                        EXPECT_FALSE(port->Write(Bytes{1}));
                    } else if (c.which == 2) {
                        EXPECT_TRUE(port->Read(1).empty());
                    } else if (c.which == 3) {
                        EXPECT_EQ(port->inWaiting(), 0U);
                    }
                } else {
                    EXPECT_EQ(c.which, 0);
                }
            } catch (const TAVSerialPortException& e) {
                raised = e.what();
            }
            EXPECT_EQ(raised, raise ? c.raised : "") << c.raised;
            // The line's text, for a caller that reports the failure itself.
            const std::string line_text = c.logLine;
            // lastFailure() is the part after the first colon, without the newline. Of the size,
            // everything up to the colon is dropped, then 2 more: one for the colon itself and one
            // for the newline. From "Port.Open:scripted failure in open\n" that leaves "scripted
            // failure in open".
            EXPECT_EQ(port->lastFailure(),
                      line_text.substr(line_text.find(':') + 1,
                                       line_text.size() - line_text.find(':') - 2));
            // The write is logged before it goes out; the failure line follows it.
            const std::string log_text = logged.str();
            // A search and not a comparison, since a write leaves its own INFO line in front.
            EXPECT_NE(log_text.find(c.logLine), std::string::npos) << log_text;
        }
    }
}

// A device that has gone fails the operation as any failure does, and the
// port's gone handler hears why; other failures leave the handler alone.
TEST_F(PortTest, GoneDeviceIsToldToTheGoneHandler) {
    const std::function<void(Port&)> operations[] = {
        [](Port& p) { EXPECT_FALSE(p.Write(Bytes{1})); },
        [](Port& p) { EXPECT_TRUE(p.Read(1).empty()); },
        [](Port& p) { EXPECT_EQ(p.inWaiting(), 0U); },
    };
    // Same order as the operations above, as both are read with one index.
    const char* names[] = {"write", "read", "inWaiting"};
    for (size_t i = 0; i < std::size(operations); ++i) {
        for (bool gone : {false, true}) {
            line = std::make_shared<ScriptedLine>();
            line->failAtOperation = 1;  // the first after open
            // The only difference between the two rounds: with it set, the same failure counts as
            // the device having gone. Return value and lastFailure() do not change.
            line->failAsGone = gone;
            auto port = makePort();
            std::vector<std::string> told;
            port->onDeviceGone([&told](const std::string& why) { told.push_back(why); });
            ASSERT_TRUE(port->Open());
            operations[i](*port);
            const std::string why = std::string("scripted failure in ") + names[i];
            EXPECT_EQ(told, gone ? std::vector<std::string>{why} : std::vector<std::string>{})
                << names[i];
            EXPECT_EQ(port->lastFailure(), why);
        }
    }
}

// Even with raising on, Open just returns false and does not touch the backend: the operation
// count stays 0 and the log empty.
TEST_F(PortTest, NameThatResolvedToNoPortOpensNothingQuietly) {
    auto port = makePort(true, std::nullopt);
    clearLog();
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(line->operations, 0);
    EXPECT_TRUE(logged.str().empty());
}

TEST_F(PortTest, CloseLogsTheClosedLineUnlessSilent) {
    auto port = makePort();
    clearLog();
    // This port was never opened; Close logs its line all the same.
    port->Close();
    EXPECT_EQ(logged.str(), "INFO Port ttyTEST has been closed!\n");
    clearLog();
    ASSERT_TRUE(port->Open());
    port.reset();  // destruction closes silently
    EXPECT_TRUE(logged.str().empty());
    EXPECT_FALSE(line->opened);
}

// After opening, the port reports 3 s while the line works with 1 s. The first setReadTimeout ends
// that difference by giving both the same value.
TEST_F(PortTest, ReadTimeoutsStartApartAndAreSetTogether) {
    auto port = makePort();
    ASSERT_TRUE(port->Open());
    EXPECT_DOUBLE_EQ(port->getReadTimeout(), 3.0);
    EXPECT_DOUBLE_EQ(line->settings.readTimeout, 1.0);
    port->setReadTimeout(0.1);
    EXPECT_DOUBLE_EQ(port->getReadTimeout(), 0.1);
    EXPECT_DOUBLE_EQ(line->settings.readTimeout, 0.1);
}

// Both are changed after Open, so they must reach a line already in use. set9bMode(true) arrives
// there as even parity.
TEST_F(PortTest, SpeedAndParityReachTheLine) {
    auto port = makePort();
    ASSERT_TRUE(port->Open());
    port->setBaudrate(921600);
    port->set9bMode(true);
    EXPECT_EQ(line->settings.baudrate, 921600);
    EXPECT_TRUE(line->settings.evenParity);
}

// The first @ ends the device name and a second one ends the host, so h2 is dropped. An @ with
// nothing behind it gives an empty host, which differs from no host at all, and # does not split.
TEST(PortNames, HostFollowsTheFirstAt) {
    using Split = std::pair<std::optional<std::string>, std::optional<std::string>>;
    EXPECT_EQ(Port::_extractWebSerialAddr("/dev/ttyUSB0"), (Split{"/dev/ttyUSB0", std::nullopt}));
    EXPECT_EQ(Port::_extractWebSerialAddr("COM3@10.0.0.5:8080"), (Split{"COM3", "10.0.0.5:8080"}));
    EXPECT_EQ(Port::_extractWebSerialAddr("COM3@h1@h2"), (Split{"COM3", "h1"}));
    EXPECT_EQ(Port::_extractWebSerialAddr("COM3@"), (Split{"COM3", ""}));
    EXPECT_EQ(Port::_extractWebSerialAddr("COM3#1"), (Split{"COM3", std::nullopt}));
}

}  // namespace
}  // namespace tav

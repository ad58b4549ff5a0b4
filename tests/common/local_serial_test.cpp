// The local backend on a pseudo-terminal pair: the tool's side is the slave,
// the test plays the device on the master.

#include <gtest/gtest.h>

#include <chrono>

#include "aux/exceptions.h"
#include "console_fixture.h"
#include "pty_pair.h"
#include "serialport/port.h"

namespace tav {
namespace {

using test::PtyPair;

using LocalSerialTest = test::ConsoleCapture;

TEST_F(LocalSerialTest, BytesTravelBothWaysUnchanged) {
    PtyPair pty;
    ASSERT_FALSE(pty.slavePath().empty());
    Port port(pty.slavePath(), 115200, false, true);
    ASSERT_TRUE(port.Open());
    // Raw mode: no CR/LF translation, no flow-control characters eaten.
    const Bytes all_kinds{0x01, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00};
    ASSERT_TRUE(port.Write(all_kinds));
    EXPECT_EQ(pty.read(all_kinds.size()), all_kinds);
    pty.write(all_kinds);
    port.setReadTimeout(0.5);
    EXPECT_EQ(port.Read(all_kinds.size()), all_kinds);
}

TEST_F(LocalSerialTest, ShortReadReturnsWhatArrivedAfterTheTimeout) {
    PtyPair pty;
    Port port(pty.slavePath());
    ASSERT_TRUE(port.Open());
    port.setReadTimeout(0.05);
    pty.write(Bytes{0xAA, 0xBB});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(5), (Bytes{0xAA, 0xBB}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(port.inWaiting(), 0U);
}

TEST_F(LocalSerialTest, AnySpeedIsAccepted) {
    PtyPair pty;
    for (int speed : {9600, 115200, 250000, 921600}) {
        Port port(pty.slavePath(), speed);
        EXPECT_TRUE(port.Open()) << speed;
    }
}

TEST_F(LocalSerialTest, MissingDeviceIsLoggedAndRaised) {
    Port quiet("/dev/tav-no-such-device");
    EXPECT_FALSE(quiet.Open());
    EXPECT_NE(logged.str().find(
                  "ERROR ***Exception Port.Open:could not open port /dev/tav-no-such-device"),
              std::string::npos)
        << logged.str();

    Port loud("/dev/tav-no-such-device", 115200, false, true);
    EXPECT_THROW(loud.Open(), TAVSerialPortException);
}

TEST_F(LocalSerialTest, VanishedDeviceFailsTheReadInsteadOfHanging) {
    PtyPair pty;
    Port port(pty.slavePath(), 115200, false, true);
    ASSERT_TRUE(port.Open());
    pty.closeMaster();
    try {
        port.Read(1);
        FAIL() << "expected the read to fail";
    } catch (const TAVSerialPortException& e) {
        EXPECT_STREQ(e.what(), "Read");
    }
    EXPECT_NE(logged.str().find("***Exception Port.Read:"), std::string::npos);
}

}  // namespace
}  // namespace tav

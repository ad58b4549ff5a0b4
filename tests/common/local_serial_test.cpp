// The local backend on a pseudo-terminal pair: the tool's side is the slave,
// the test plays the device on the master.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

// Waits (at most limit) until the line discipline of fd holds n bytes for it.
bool waitUntilWaiting(int fd, size_t n, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int count = 0;
        if (::ioctl(fd, FIONREAD, &count) != 0)
            return false;
        if (static_cast<size_t>(count) >= n)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Wakes at the first byte; more may follow in a later push.
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, count > 0 ? 1 : static_cast<int>(left.count()));
    }
}

// The adapter may still be sending the answer to the last command of an
// earlier run (one that was interrupted) when this run opens the line: those
// bytes answer nothing this run sends, and opening drops them.
TEST_F(LocalSerialTest, InputWaitingWhenThePortOpensIsDiscarded) {
    PtyPair pty;
    // The line stays open on its far side, raw, as a real UART keeps
    // receiving while no program has the device open.
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(holder, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(holder, TCSANOW, &raw), 0);
    // Command Complete for a flash write (0xFF02), vendor status 0.
    const Bytes late{0x04, 0x0E, 0x08, 0x01, 0x02, 0xFF, 0x00, 0xC0, 0x84, 0x00, 0x00};
    pty.write(late);
    ASSERT_TRUE(waitUntilWaiting(holder, late.size(), std::chrono::seconds(5)));

    Port port(pty.slavePath());
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.inWaiting(), 0U);
    const Bytes fresh{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    pty.write(fresh);
    EXPECT_EQ(port.Read(fresh.size()), fresh);
    ::close(holder);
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

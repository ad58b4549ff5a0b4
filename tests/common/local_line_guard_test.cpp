// What opening a local line takes and closing it gives back: exclusive use of
// the device, its termios setup, the driver's low-latency flag; and how an
// interruption ends a wait on the line.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "aux/exceptions.h"
#include "aux/interruption.h"
#include "console_fixture.h"
#include "line_observer.h"
#include "pty_pair.h"
#include "serialport/local_backend.h"
#include "serialport/port.h"

namespace tav {
namespace {

using test::PtyPair;
using namespace std::chrono_literals;

using LocalLineGuardTest = test::ConsoleCapture;

using Observer = test::LineObserver;

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(LocalLineGuardTest, SecondOpenOfAHeldDeviceFailsAtOnceAndTheFirstGoesOn) {
    PtyPair pty;
    Port first(pty.slavePath(), 115200, false, true);
    ASSERT_TRUE(first.Open());

    Port second(pty.slavePath(), 115200, false, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(second.Open(), TAVSerialPortException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(second.isOpened());
    EXPECT_NE(logged.str().find("ERROR ***Exception Port.Open:device " + pty.slavePath() +
                                " is busy: another program is using it\n"),
              std::string::npos)
        << logged.str();

    // The holder is undisturbed; once it lets go, the device opens again.
    ASSERT_TRUE(first.Write(Bytes{0x01, 0x02}));
    EXPECT_EQ(pty.read(2), (Bytes{0x01, 0x02}));
    first.Close();
    EXPECT_TRUE(second.Open());
}

TEST_F(LocalLineGuardTest, CloseGivesTheLineBackAsOpenFoundIt) {
    PtyPair pty;
    Observer observer(pty.slavePath());
    ASSERT_GE(observer.fd(), 0);
    // A line as a terminal would be: cooked, echoing, at 38400 baud.
    termios cooked = observer.settings();
    cooked.c_lflag |= ECHO | ICANON | ISIG;
    cfsetspeed(&cooked, B38400);
    ASSERT_EQ(::tcsetattr(observer.fd(), TCSANOW, &cooked), 0);
    const termios before = observer.settings();

    {
        Port port(pty.slavePath(), 921600, true, true);
        ASSERT_TRUE(port.Open());
        EXPECT_FALSE(sameSettings(observer.settings(), before));  // raw, 921600, even parity
        port.setBaudrate(250000);
        port.Close();
        EXPECT_TRUE(sameSettings(observer.settings(), before));
        ASSERT_TRUE(port.Open());
    }  // destroyed while open: closes silently, still restoring
    EXPECT_TRUE(sameSettings(observer.settings(), before));
}

// Records what the backend asks of the driver's low-latency flag.
class FakeLowLatency final : public LowLatencyControl {
  public:
    explicit FakeLowLatency(std::optional<bool> state) : state_(state) {}
    std::optional<bool> get(int) override { return state_; }
    bool set(int, bool on) override {
        sets.push_back(on);
        state_ = on;
        return true;
    }
    std::optional<bool> state() const { return state_; }
    std::vector<bool> sets;

  private:
    std::optional<bool> state_;
};

struct LowLatencyCase {
    const char* name;
    std::optional<bool> atOpen;  // none: the driver has no such flag
    std::vector<bool> whileOpen;
    std::vector<bool> afterClose;
};

class LowLatencyTest : public test::ConsoleCapture,
                       public ::testing::WithParamInterface<LowLatencyCase> {};

TEST_P(LowLatencyTest, IsAskedForOnOpenAndPutBackOnClose) {
    const LowLatencyCase& c = GetParam();
    PtyPair pty;
    FakeLowLatency driver(c.atOpen);
    LocalSerialBackend line(driver);
    ASSERT_TRUE(line.open(LineSettings{pty.slavePath()}, false));
    EXPECT_EQ(driver.sets, c.whileOpen);
    line.close();
    EXPECT_EQ(driver.sets, c.afterClose);
    EXPECT_EQ(driver.state(), c.atOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyTest,
    ::testing::Values(LowLatencyCase{"off_at_open", false, {true}, {true, false}},
                      LowLatencyCase{"already_on", true, {}, {}},
                      LowLatencyCase{"not_supported", std::nullopt, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real driver call on a pseudo-terminal: no such flag, the line still opens.
TEST_F(LocalLineGuardTest, PseudoTerminalWithoutLowLatencyOpensQuietly) {
    PtyPair pty;
    Port port(pty.slavePath(), 115200, false, true);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(logged.str().find("ERROR"), std::string::npos) << logged.str();
}

TEST_F(LocalLineGuardTest, InterruptionEndsAWaitingReadAndStopsFurtherWrites) {
    PtyPair pty;
    Interruption stop;
    Port port(pty.slavePath(), 115200, false, true);
    port.setInterruption(&stop);
    ASSERT_TRUE(port.Open());
    port.setReadTimeout(30.0);

    std::thread signaller([&] {
        std::this_thread::sleep_for(50ms);
        stop.raise(SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(port.Read(1), TAVSerialPortException);
    const auto waited = std::chrono::steady_clock::now() - start;
    signaller.join();
    EXPECT_LT(waited, 10s);  // far below the read's own 30 s
    EXPECT_NE(logged.str().find("INFO SerialPort.Read(" + pty.slavePath() + "): interrupted"),
              std::string::npos)
        << logged.str();
    EXPECT_EQ(logged.str().find("***Exception"), std::string::npos) << logged.str();

    EXPECT_THROW(port.Write(Bytes{0x01}), TAVSerialPortException);
    EXPECT_EQ(pty.read(1, 100ms), Bytes{});  // nothing reached the device

    // Taken back, the line works again.
    stop.clear();
    EXPECT_TRUE(port.Write(Bytes{0x02}));
    EXPECT_EQ(pty.read(1), Bytes{0x02});
}

}  // namespace
}  // namespace tav

// The COM port backend as Windows programs use it, run under Wine on a
// pseudo-terminal that Wine maps as a COM port: the probe program drives the
// backend, this side plays the device on the master and looks at the line's
// termios setup through a descriptor of its own on the slave.
#include <sys/ioctl.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "line_observer.h"
#include "pty_pair.h"
#include "wine_support.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

// The line seen from the slave's side, kept open between the probe's opens.
class Observer : public LineObserver {
  public:
    using LineObserver::LineObserver;
    // A cooked terminal at 38400 baud: a setup nothing in the tool uses.
    void setCooked() const {
        termios tio = settings();
        tio.c_lflag |= ICANON | ECHO;
        ::cfsetispeed(&tio, B38400);
        ::cfsetospeed(&tio, B38400);
        ASSERT_EQ(::tcsetattr(fd(), TCSANOW, &tio), 0) << std::strerror(errno);
    }
    speed_t speed() const {
        const termios tio = settings();
        return ::cfgetospeed(&tio);
    }
    size_t waiting() const {
        int count = 0;
        return ::ioctl(fd(), FIONREAD, &count) == 0 ? static_cast<size_t>(count) : 0;
    }
};

// The probe's answer to a read: the bytes as hex ("-" for none) and the
// milliseconds the read took.
struct ReadAnswer {
    std::string hex;
    long ms = -1;
};

ReadAnswer parseRead(const std::string& answer) {
    const size_t space = answer.find(' ');
    if (space == std::string::npos)
        return {answer, -1};
    return {answer.substr(0, space), std::stol(answer.substr(space + 1))};
}

class ComBackendUnderWine : public ::testing::Test {
  protected:
    // Before any fixture is made: its members map ports into the prefix.
    static void SetUpTestSuite() { wineFailure(); }
    void SetUp() override { ASSERT_EQ(wineFailure(), ""); }

    std::string openCommand(const std::string& name, int baud = 115200,
                            const char* parity = "none") const {
        return "open " + name + " " + std::to_string(baud) + " " + parity;
    }

    PtyPair pty;
    MappedComPort com{pty.slavePath()};
    Observer observer{pty.slavePath()};
    WineProgram probe{TAV_COM_PROBE_PATH};
};

TEST_F(ComBackendUnderWine, OpenSetsARawEightBitLineAndCloseRestoresTheSetup) {
    observer.setCooked();
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    const termios open = observer.settings();
    EXPECT_EQ(::cfgetospeed(&open), B115200);
    EXPECT_EQ(open.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(open.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
    EXPECT_EQ(open.c_iflag & (IXON | IXOFF), 0U);
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO), 0U);

    ASSERT_EQ(probe.ask("close"), "ok");
    EXPECT_EQ(observer.speed(), B38400);
}

TEST_F(ComBackendUnderWine, EachSpeedReachesTheLine) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    const std::pair<int, speed_t> speeds[] = {
        {9600, B9600}, {19200, B19200}, {57600, B57600}, {230400, B230400}, {921600, B921600}};
    for (const auto& [baud, constant] : speeds) {
        ASSERT_EQ(probe.ask("apply " + std::to_string(baud) + " none"), "ok") << baud;
        EXPECT_EQ(observer.speed(), constant) << baud;
    }
    // Opening at a speed works as applying it does.
    ASSERT_EQ(probe.ask(openCommand(com.name(), 57600)), "ok");
    EXPECT_EQ(observer.speed(), B57600);
}

// Whether this kernel's pseudo-terminals keep a parity setting at all; some
// refuse PARENB outright.
bool ptyCarriesParity() {
    PtyPair probePty;
    Observer slave(probePty.slavePath());
    termios tio = slave.settings();
    tio.c_cflag |= PARENB;
    return ::tcsetattr(slave.fd(), TCSANOW, &tio) == 0 && (slave.settings().c_cflag & PARENB) != 0;
}

TEST_F(ComBackendUnderWine, NineBitEmulationSetsEvenParity) {
    if (!ptyCarriesParity())
        GTEST_SKIP() << "this kernel's pseudo-terminals refuse parity settings";
    ASSERT_EQ(probe.ask(openCommand(com.name(), 115200, "even")), "ok");
    EXPECT_EQ(observer.settings().c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB));
    ASSERT_EQ(probe.ask("apply 115200 none"), "ok");
    EXPECT_EQ(observer.settings().c_cflag & PARENB, 0U);
}

TEST_F(ComBackendUnderWine, BytesTravelBothWaysUnchanged) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    // No CR/LF translation, no flow-control characters eaten, NUL kept.
    const Bytes allKinds{0x01, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00};
    const std::string hex = "010A0D1113037FFF00";
    ASSERT_EQ(probe.ask("write " + hex), "ok");
    EXPECT_EQ(pty.read(allKinds.size()), allKinds);
    pty.write(allKinds);
    EXPECT_EQ(parseRead(probe.ask("read 9 10")).hex, hex);
}

TEST_F(ComBackendUnderWine, ReadReturnsAsSoonAsTheBytesAskedForHaveCome) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    // The bytes come while the read waits, or just before it: either way it
    // must not sit out its 20-second limit.
    std::thread device([this] {
        std::this_thread::sleep_for(200ms);
        pty.write(Bytes{0x04, 0x0E, 0x04});
    });
    const ReadAnswer answer = parseRead(probe.ask("read 3 20"));
    device.join();
    EXPECT_EQ(answer.hex, "040E04");
    EXPECT_GE(answer.ms, 0);
    EXPECT_LT(answer.ms, 10000);
}

TEST_F(ComBackendUnderWine, ShortReadGivesWhatCameOnceTheLimitHasPassed) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    pty.write(Bytes{0xAA, 0xBB});
    const ReadAnswer answer = parseRead(probe.ask("read 5 0.3"));
    EXPECT_EQ(answer.hex, "AABB");
    EXPECT_GE(answer.ms, 290);
    EXPECT_EQ(probe.ask("waiting"), "0");
    const ReadAnswer silence = parseRead(probe.ask("read 1 0.1"));
    EXPECT_EQ(silence.hex, "-");
    EXPECT_GE(silence.ms, 90);
}

// Polls the probe's count (bounded) until it reaches n.
std::string waitForCount(WineProgram& probe, size_t n) {
    std::string count;
    for (int i = 0; i < 100; ++i) {
        count = probe.ask("waiting");
        if (count == std::to_string(n))
            break;
        std::this_thread::sleep_for(20ms);
    }
    return count;
}

TEST_F(ComBackendUnderWine, WaitingCountsWhatCameAndIsNotYetRead) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    EXPECT_EQ(probe.ask("waiting"), "0");
    pty.write(Bytes{1, 2, 3, 4});
    ASSERT_EQ(waitForCount(probe, 4), "4");
    EXPECT_EQ(parseRead(probe.ask("read 1 1")).hex, "01");
    EXPECT_EQ(probe.ask("waiting"), "3");
    EXPECT_EQ(parseRead(probe.ask("read 3 1")).hex, "020304");
    EXPECT_EQ(probe.ask("waiting"), "0");
}

// Bytes that reached the line before the open answer nothing this run sent.
TEST_F(ComBackendUnderWine, InputWaitingWhenThePortOpensIsDropped) {
    termios raw = observer.settings();
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(observer.fd(), TCSANOW, &raw), 0);
    pty.write(Bytes{0x04, 0x0E, 0x08, 0x01, 0x02, 0xFF});
    for (int i = 0; i < 250 && observer.waiting() < 6; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(observer.waiting(), 6U);

    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    EXPECT_EQ(probe.ask("waiting"), "0");
    pty.write(Bytes{0x04, 0x0E, 0x04});
    EXPECT_EQ(parseRead(probe.ask("read 3 5")).hex, "040E04");
}

TEST_F(ComBackendUnderWine, EveryFormOfTheNameOpensThePort) {
    const std::string lower = "com" + std::to_string(com.number());
    const std::string devicePath = R"(\\.\)" + com.name();
    for (const std::string& name : {com.name(), lower, devicePath, com.name() + ":"})
        EXPECT_EQ(probe.ask(openCommand(name)), "ok") << name;
}

TEST_F(ComBackendUnderWine, PortHeldByAnotherProgramIsBusy) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    WineProgram second(TAV_COM_PROBE_PATH);
    EXPECT_EQ(second.ask(openCommand(com.name())),
              "error device " + com.name() + " is busy: another program is using it");
    // The holder goes on undisturbed, and the port is free once it lets go.
    ASSERT_EQ(probe.ask("write 5A"), "ok");
    EXPECT_EQ(pty.read(1), Bytes{0x5A});
    ASSERT_EQ(probe.ask("close"), "ok");
    EXPECT_EQ(second.ask(openCommand(com.name())), "ok");
}

TEST_F(ComBackendUnderWine, MissingPortFailsAsAMissingDevice) {
    EXPECT_EQ(probe.ask(openCommand("COM9999")), "error no COM port named COM9999");
    EXPECT_EQ(probe.ask(openCommand("com9999")), "error no COM port named COM9999");
}

TEST_F(ComBackendUnderWine, VanishedDeviceFailsTheReadInsteadOfHanging) {
    ASSERT_EQ(probe.ask(openCommand(com.name())), "ok");
    pty.closeMaster();
    EXPECT_EQ(probe.ask("read 1 20"), "error the device was unplugged or another program took it");
}

}  // namespace
}  // namespace tav::test

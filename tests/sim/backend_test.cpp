// The adapter at the far end of a Port, in-process, on a virtual clock.
#include <gtest/gtest.h>

#include <memory>

#include "aux/exceptions.h"
#include "core/adapter_simulator.h"
#include "core/simulator_backend.h"
#include "hex.h"
#include "serialport/port.h"
#include "virtual_clock.h"

namespace tav::sim {
namespace {

using test::hex;

const char* const kProbe = "01 00 FF 02 0F 1D";

class Backend : public ::testing::Test {
  protected:
    Port& open(SimConfig config = {}, int baud = Port::DEFAULT_BAUDRATE) {
        adapter_ = std::make_unique<AdapterSimulator>(config);
        auto backend = std::make_unique<SimulatorBackend>(*adapter_, clock_);
        backend_ = backend.get();
        port_ = std::make_unique<Port>(std::move(backend), "sim", baud);
        EXPECT_TRUE(port_->Open());
        return *port_;
    }

    test::VirtualClock clock_;
    std::unique_ptr<AdapterSimulator> adapter_;
    SimulatorBackend* backend_ = nullptr;
    std::unique_ptr<Port> port_;
};

TEST_F(Backend, AnswersAreReadInAnyPieces) {
    Port& port = open();
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(port.inWaiting(), 43u);
    // The transport's way: indicator, two header bytes, then byte by byte.
    Bytes answer = port.Read(1);
    const Bytes header = port.Read(2);
    answer.insert(answer.end(), header.begin(), header.end());
    while (answer.size() < 43u) {
        const Bytes byte = port.Read(1);
        ASSERT_EQ(byte.size(), 1u);
        answer.push_back(byte[0]);
    }
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 11), hex("04 0E 28 01 00 FF 00 B7 03 00 00"));
    EXPECT_EQ(port.inWaiting(), 0u);
    EXPECT_DOUBLE_EQ(clock_.now(), 1000.0);  // nothing waited
}

TEST_F(Backend, ShortReadCostsTheReadTimeout) {
    Port& port = open();
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(port.Read(50).size(), 43u);
    EXPECT_DOUBLE_EQ(clock_.now(), 1000.0 + Port::DRIVER_READ_TIMEOUT);
    port.setReadTimeout(0.25);
    EXPECT_TRUE(port.Read(1).empty());
    EXPECT_DOUBLE_EQ(clock_.now(), 1001.25);
}

TEST_F(Backend, ReopeningDropsUnreadAnswersButNotTheAdaptersState) {
    Port& port = open();
    // UART 9600, then close without reading the answer.
    ASSERT_TRUE(port.Write(hex("01 06 FF 06 1E BE 80 25 00 00")));
    port.Close();
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.inWaiting(), 0u);
    EXPECT_EQ(adapter_->pendingLineSpeed(), 9600u);
    EXPECT_EQ(backend_->opens(), 2u);
}

TEST_F(Backend, StrictLineSpeedHearsOnlyTheAdaptersSpeed) {
    SimConfig config;
    config.strictLineSpeed = true;
    Port& port = open(config);
    // UART 9600 and a soft reset at 115200: both heard.
    ASSERT_TRUE(port.Write(hex("01 06 FF 06 1E BE 80 25 00 00 01 03 FF 02 0F 1D")));
    EXPECT_EQ(port.Read(18).size(), 18u);
    // Still at 115200: the adapter now runs at 9600 and hears noise.
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_TRUE(port.Read(1).empty());
    EXPECT_EQ(adapter_->unheardBytes(), 6u);
    port.setBaudrate(9600);
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(port.Read(43).size(), 43u);
}

TEST_F(Backend, CutLineFailsLikeAGoneDeviceUntilReopened) {
    SimConfig config;
    config.linkCut = LinkCut{1, 1};
    Port& port = open(config);
    port.setRaiseException(true);
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(port.Read(43).size(), 43u);
    // The second command takes the line down: its write still went out.
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_THROW(port.Read(1), TAVSerialPortException);
    EXPECT_THROW(port.Write(hex(kProbe)), TAVSerialPortException);
    EXPECT_THROW(port.inWaiting(), TAVSerialPortException);

    port.Close();
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(port.Read(43).size(), 43u);
    EXPECT_EQ(adapter_->sessions(), 2u);
    EXPECT_EQ(adapter_->commands().size(), 2u);
}

// A Serial API side with one unsolicited frame due at a set time.
class TimedSide final : public SerialApiSide {
  public:
    explicit TimedSide(double at) : at_(at) {}
    Bytes receive(ByteView, double) override { return {}; }
    Bytes poll(double now) override {
        if (sent_ || now < at_)
            return {};
        sent_ = true;
        return {0x01, 0x03, 0x00, 0x2A, 0xD7};
    }
    std::optional<double> nextEventTime() const override {
        return sent_ ? std::nullopt : std::optional<double>(at_);
    }

  private:
    double at_;
    bool sent_ = false;
};

TEST_F(Backend, ReadWaitsOnlyUntilUnsolicitedOutputIsDue) {
    Port& port = open();
    adapter_->setSerialApiFactory([this](const RadioTestRequest&) {
        return std::make_unique<TimedSide>(clock_.now() + 0.3);
    });
    // Radio test, then the soft reset that hands the line to the Serial API side.
    ASSERT_TRUE(port.Write(hex("01 07 FF 0A EF A7 04 F9 0B B4 00 00 03 E8 01 03 FF 02 0F 1D")));
    EXPECT_EQ(port.Read(18).size(), 18u);
    ASSERT_EQ(adapter_->mode(), LineMode::SerialApi);
    const double start = clock_.now();
    EXPECT_EQ(port.Read(5), hex("01 03 00 2A D7"));
    EXPECT_NEAR(clock_.now() - start, 0.3, 1e-9);
    // Nothing more is due: a further read costs the whole timeout.
    EXPECT_TRUE(port.Read(1).empty());
    EXPECT_NEAR(clock_.now() - start, 0.3 + Port::DRIVER_READ_TIMEOUT, 1e-9);
}

}  // namespace
}  // namespace tav::sim

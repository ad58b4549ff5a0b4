// The tool's own vendor layer against the simulator, in-process on a virtual
// clock: the two sides must agree on every byte, and each fault switch must
// produce the failure the tool is built to detect.
#include <gtest/gtest.h>

#include <memory>

#include "ble.h"
#include "core/adapter_simulator.h"
#include "core/simulator_backend.h"
#include "virtual_clock.h"

namespace tav::sim {
namespace {

// Drives the tool's BleClass against an AdapterSimulator in the same process, joined by a Port
// whose backend is the simulator. Both sides share one virtual clock, so timeouts and restarts
// pass without real waiting. A test calls start(), with a SimConfig if it needs faults or a
// restart time, before it touches ble_ or adapter_. It then checks both what the tool reports and
// what the adapter recorded.
class ToolAgainstSim : public ::testing::Test {
  protected:
    void start(SimConfig config = {}) {
        adapter_ = std::make_unique<AdapterSimulator>(config);
        // The factory reads adapter_ when it is called, not when it is created, so the adapter
        // must exist before connect() runs.
        ble_ = std::make_unique<BleClass>(
            [this](const std::string& name, int baud) {
                return std::make_unique<Port>(std::make_unique<SimulatorBackend>(*adapter_, clock_),
                                              name, baud, true);
            },
            clock_);
        ASSERT_TRUE(ble_->connect("sim"));
    }

    test::VirtualClock clock_;
    std::unique_ptr<AdapterSimulator> adapter_;
    // Declared last and therefore destroyed first, while the adapter and the clock that its port
    // refers to still exist.
    std::unique_ptr<BleClass> ble_;
};

TEST_F(ToolAgainstSim, ProbeTextIsTheToolsIdentityText) {
    EXPECT_EQ(kDefaultProbeText, BleClass::PROBE_ANSWER_TEXT);
    start();
    EXPECT_TRUE(ble_->test());
}

TEST_F(ToolAgainstSim, BoardRecordDecodesToTheConfiguredValues) {
    start();
    // start() was given no configuration, so the values below are the defaults of SimConfig and
    // have to change together with them.
    const std::optional<BoardInfo> info = ble_->getBoardInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->chip_uuid, 0x0011223344556677u);
    EXPECT_EQ(info->sdk_version, 0x02030003u);
    EXPECT_EQ(info->se_version, 0x00010002u);
    EXPECT_EQ(info->image_base_min, 0x40000u);
    EXPECT_EQ(info->image_base_max, 0x7C000u);
    EXPECT_EQ(info->page_size, 0x2000u);
    EXPECT_EQ(info->family_name, "EFR32MG21");
    EXPECT_EQ(info->chip_name, "EFR32MG21A020F1024IM32");
    EXPECT_TRUE(info->b_user_data_valid);
    EXPECT_FALSE(info->b_user_data_pin_valid);
}

TEST_F(ToolAgainstSim, CommandsSucceedAndLeaveTheirMark) {
    start();
    const Bytes data{1, 2, 3, 4};
    EXPECT_TRUE(ble_->writeNVM(0x78000, data));
    EXPECT_TRUE(ble_->uart(921600));
    EXPECT_TRUE(ble_->radiotest(4, 249, 11, 180, 1000));
    EXPECT_TRUE(ble_->softReset());
    // Read after the soft reset, so these checks also show that it clears neither the flash, the
    // line speed nor the recorded radio test.
    EXPECT_EQ(adapter_->flash().read(0x78000, 4), data);
    EXPECT_EQ(adapter_->lineSpeed(), 921600);
    EXPECT_EQ(adapter_->radioTest(), (RadioTestRequest{4, 249, 11, 180, 1000}));
}

struct FaultStatus {
    Fault fault;
    BleStatus status;
};

class FaultsSeenByTheTool : public ToolAgainstSim,
                            public ::testing::WithParamInterface<FaultStatus> {};

TEST_P(FaultsSeenByTheTool, UartExchangeEndsWithTheMatchingStatus) {
    SimConfig config;
    // The rule is bound to the UART opcode, the command sent below.
    config.faults.push_back(FaultRule{GetParam().fault, kOpcodeUart, 1});
    start(config);
    const Bytes speed{0x00, 0xC2, 0x01, 0x00};
    // Calls _send directly because the test needs the exact status, not just success or failure.
    EXPECT_EQ(ble_->_send(BleClass::OPCODE_VENDOR_UART, speed).status, GetParam().status);
}

// The status does not identify the fault: silence and a wrong opcode both end as a timeout, and
// noise is skipped so that the exchange still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsSeenByTheTool,
    ::testing::Values(FaultStatus{Fault::Noise, BleStatus::STATUS_SUCCESS},
                      FaultStatus{Fault::Silence, BleStatus::STATUS_TIMEOUT},
                      FaultStatus{Fault::WrongCrc, BleStatus::STATUS_INVALID_CRC},
                      FaultStatus{Fault::VendorStatus, BleStatus::STATUS_LAST_STATUS_VENDOR},
                      FaultStatus{Fault::CommandStatus, BleStatus::STATUS_UNKNOWN_EVENT},
                      // Another command's answer is taken for a late one and dropped.
                      FaultStatus{Fault::WrongOpcode, BleStatus::STATUS_TIMEOUT},
                      FaultStatus{Fault::Truncated, BleStatus::STATUS_WRONG_LEN_PAYLOAD},
                      FaultStatus{Fault::CompleteStatus, BleStatus::STATUS_LAST_STATUS}),
    [](const auto& info) {
        std::string name(faultName(info.param.fault));
        // gtest does not accept hyphens in test names. The fault names must stay distinct without
        // them.
        std::erase(name, '-');
        return name;
    });

TEST_F(ToolAgainstSim, UpdateTriggerRestartsAndTheVersionGrows) {
    SimConfig config;
    config.restartTime = 4.0;
    start(config);
    // From here on the name hides the fixture's start(), which therefore has to be called before
    // this line.
    const double start = clock_.now();
    EXPECT_TRUE(ble_->update(0x78000));
    int probes = 1;
    while (!ble_->test()) {
        clock_.sleep(0.1);
        // At most 38 pauses fit in, 3.8 s in all and less than the 4.0 s restart, so the calls to
        // the tool must use up virtual time as well for the loop to succeed.
        ASSERT_LT(++probes, 40);
    }
    EXPECT_GE(clock_.now() - start, 4.0);
    const std::optional<BoardInfo> info = ble_->getBoardInfo();
    ASSERT_TRUE(info);
    // One above the default 0x02030003: the restart raised the version by a single step.
    EXPECT_EQ(info->sdk_version, 0x02030004u);
}

}  // namespace
}  // namespace tav::sim

// Update triggers: the answer, the restart's silence, and the version that
// comes back - on explicit times and through a Port on a virtual clock.
#include <gtest/gtest.h>

#include <memory>

#include "core/adapter_simulator.h"
#include "core/simulator_backend.h"
#include "hex.h"
#include "serialport/port.h"
#include "virtual_clock.h"

namespace tav::sim {
namespace {

using test::hex;

const char* const kProbe = "01 00 FF 02 0F 1D";
const char* const kSuccess = "00 C0 84 00 00";  // status 0, CRC 0x84C0, vendor status 0
// Flash write at 0 of AA.
const char* const kFlashWrite = "01 02 FF 07 6E E5 00 00 00 00 AA";

uint32_t versionOf(const BoardRecord& board, uint16_t trigger) {
    if (trigger == kOpcodeUpdateSe)
        return board.seVersion;
    if (trigger == kOpcodeUpdateBootloader)
        return board.bootloaderVersion;
    return board.sdkVersion;
}

struct TriggerCase {
    const char* name;
    uint16_t opcode;
    const char* command;  // the trigger at 0x7A000 or 0x78000
    AfterRestart after;
    int growth;  // of the version concerned
};

class Triggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(Triggers, AnswerSilenceAndVersion) {
    const TriggerCase& c = GetParam();
    SimConfig config;
    config.restartTime = 2.0;
    config.afterRestart = c.after;
    AdapterSimulator adapter(config);
    const BoardRecord before = adapter.board();

    // Success, under the trigger's own opcode.
    const Bytes answer = adapter.receive(hex(c.command), 100.0);
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_EQ(answer[4] | answer[5] << 8, c.opcode);
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.end()), hex(kSuccess));
    EXPECT_EQ(adapter.restarts(), 1u);

    EXPECT_TRUE(adapter.receive(hex(kProbe), 101.9).empty());
    const bool back = !adapter.receive(hex(kProbe), 102.0).empty();
    EXPECT_EQ(back, c.after != AfterRestart::NeverReturns);
    EXPECT_EQ(!adapter.receive(hex(kProbe), 1e9).empty(), back);

    EXPECT_EQ(static_cast<int64_t>(versionOf(adapter.board(), c.opcode)),
              static_cast<int64_t>(versionOf(before, c.opcode)) + c.growth);
    // The other versions stay as they were.
    for (uint16_t other : {kOpcodeUpdateSe, kOpcodeUpdateBootloader, kOpcodeUpdate}) {
        if (other != c.opcode) {
            EXPECT_EQ(versionOf(adapter.board(), other), versionOf(before, other));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Triggers,
    ::testing::Values(TriggerCase{"se_grown", kOpcodeUpdateSe, "01 04 FF 06 1B 2A 00 A0 07 00",
                                  AfterRestart::Grown, 1},
                      TriggerCase{"bootloader_grown", kOpcodeUpdateBootloader,
                                  "01 05 FF 06 1B 2A 00 A0 07 00", AfterRestart::Grown, 1},
                      TriggerCase{"update_grown", kOpcodeUpdate, "01 08 FF 06 DD AC 00 80 07 00",
                                  AfterRestart::Grown, 1},
                      TriggerCase{"update_unchanged", kOpcodeUpdate,
                                  "01 08 FF 06 DD AC 00 80 07 00", AfterRestart::Unchanged, 0},
                      TriggerCase{"bootloader_lowered", kOpcodeUpdateBootloader,
                                  "01 05 FF 06 1B 2A 00 A0 07 00", AfterRestart::Lowered, -1},
                      TriggerCase{"se_never", kOpcodeUpdateSe, "01 04 FF 06 1B 2A 00 A0 07 00",
                                  AfterRestart::NeverReturns, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Restart, VersionStepAndInputLostInTheTriggersRead) {
    SimConfig config;
    config.versionStep = 0x100;
    AdapterSimulator adapter(config);
    // The update trigger with a probe behind it in one read: the probe is lost.
    const Bytes answer =
        adapter.receive(hex("01 08 FF 06 DD AC 00 80 07 00 01 00 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(answer.size(), 11u);
    EXPECT_EQ(adapter.unheardBytes(), 6u);
    EXPECT_EQ(adapter.board().sdkVersion, 0x02030103u);
}

TEST(Restart, RefusedTriggerAnswersStatus6AndStaysUp) {
    SimConfig config;
    config.refusedTriggers = {kOpcodeUpdateBootloader};
    AdapterSimulator adapter(config);
    // Bootloader at 0x7A000 -> vendor status 6 (refused), CRC 0x2E66.
    EXPECT_EQ(adapter.receive(hex("01 05 FF 06 1B 2A 00 A0 07 00"), 0.0),
              hex("04 0E 08 01 05 FF 00 66 2E 06 00"));
    EXPECT_EQ(adapter.restarts(), 0u);
    EXPECT_FALSE(adapter.receive(hex(kProbe), 0.0).empty());
    EXPECT_EQ(adapter.board().bootloaderVersion, 0x02030003u);
}

struct SoftResetCase {
    const char* name;
    bool installs;
    bool flashWritten;
    size_t recordLength;
    bool restarts;
};

class SoftResetInstall : public ::testing::TestWithParam<SoftResetCase> {};

// Only an adapter without a window installs on a soft reset: one with a
// window keeps a half-written image of an interrupted run until its trigger
// names where the image lies, so the reset that opens the next run is just a
// reset.
TEST_P(SoftResetInstall, InstallsOnlyAWrittenImageWhenEnabled) {
    const SoftResetCase& c = GetParam();
    SimConfig config;
    config.softResetInstalls = c.installs;
    config.board.answerLength = c.recordLength;
    config.restartTime = 1.5;
    AdapterSimulator adapter(config);
    if (c.flashWritten) {
        adapter.receive(hex(kFlashWrite), 0.0);
    }
    EXPECT_EQ(adapter.receive(hex("01 03 FF 02 0F 1D"), 0.0), hex("04 0E 04 01 03 0C 00"));
    EXPECT_EQ(adapter.restarts(), c.restarts ? 1u : 0u);
    EXPECT_EQ(adapter.silent(1.0), c.restarts);
    EXPECT_EQ(adapter.board().sdkVersion, c.restarts ? 0x02030004u : 0x02030003u);
    // The image counts once: the next reset installs nothing.
    adapter.receive(hex("01 03 FF 02 0F 1D"), 2.0);
    EXPECT_EQ(adapter.restarts(), c.restarts ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftResetInstall,
    ::testing::Values(SoftResetCase{"written", true, true, kBaseRecordLength, true},
                      SoftResetCase{"nothing_written", true, false, kBaseRecordLength, false},
                      SoftResetCase{"disabled", false, true, kBaseRecordLength, false},
                      SoftResetCase{"window", true, true, kWindowRecordLength, false},
                      SoftResetCase{"full_record", true, true, kFullRecordLength, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool's way of waiting: probe, read with the port's timeout, pause, again.
TEST(RestartThroughPort, ProbesGoUnansweredUntilTheRestartTimeHasPassed) {
    test::VirtualClock clock;
    SimConfig config;
    config.restartTime = 5.0;
    AdapterSimulator adapter(config);
    Port port(std::make_unique<SimulatorBackend>(adapter, clock), "sim");
    ASSERT_TRUE(port.Open());

    ASSERT_TRUE(port.Write(hex("01 08 FF 06 DD AC 00 80 07 00")));
    EXPECT_EQ(port.Read(11).size(), 11u);
    const double triggered = clock.now();

    int silentProbes = 0;
    while (true) {
        ASSERT_TRUE(port.Write(hex(kProbe)));
        const double before = clock.now();
        if (!port.Read(1).empty())
            break;
        // A silent read costs exactly the driver's read timeout.
        EXPECT_DOUBLE_EQ(clock.now() - before, Port::DRIVER_READ_TIMEOUT);
        clock.sleep(0.1);
        ASSERT_LT(++silentProbes, 100);
    }
    EXPECT_EQ(silentProbes, 5);  // at 0, 1.1, 2.2, 3.3, 4.4 s; heard at 5.5 s
    EXPECT_GE(clock.now() - triggered, config.restartTime);
    EXPECT_EQ(port.Read(42).size(), 42u);
}

}  // namespace
}  // namespace tav::sim

// The line cut at every exchange of a 4 KiB update, in-process on a virtual
// clock (the cuts around the trigger cost the 30-second wait there, which
// takes no real time): every cut run ends with status -1 (255 from the program), the adapter hears
// nothing after the cut (so no trigger), and a second run on the same adapter
// puts exactly the image in flash and ends with UPDATE.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console_lines.h"
#include "flows.h"
#include "inprocess_update.h"

namespace tav::test {
namespace {

constexpr uint16_t kProbe = BleClass::OPCODE_VENDOR_PROBE;
constexpr uint16_t kBoardInfo = BleClass::OPCODE_VENDOR_BOARD_INFO;
constexpr uint16_t kSoftReset = BleClass::OPCODE_VENDOR_SOFT_RESET;
constexpr uint16_t kFlash = BleClass::OPCODE_VENDOR_FLASH;
constexpr uint16_t kUpdate = BleClass::OPCODE_VENDOR_UPDATE;

constexpr size_t kImageSize = 4096;
constexpr size_t kPieceSize = 32;
// The default board's window ends at 0x7C000 with 0x2000-byte pages.
constexpr uint32_t kImageStart = 0x7C000 - 0x2000;
const std::string kPortGone =
    "the port sim is gone (device disconnected): the adapter was unplugged or lost its "
    "connection; plug it in again and rerun the command";

Bytes image() {
    Bytes data(kImageSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 5);
    return data;
}

// What a clean update sends: probe, soft reset, board information, the
// flash writes, the trigger, the probe that finds the adapter back (those
// sent while it restarts go unheard), board information.
std::vector<uint16_t> cleanExchanges() {
    std::vector<uint16_t> out{kProbe, kSoftReset, kBoardInfo};
    out.insert(out.end(), kImageSize / kPieceSize, kFlash);
    out.insert(out.end(), {kUpdate, kProbe, kBoardInfo});
    return out;
}

sim::SimConfig adapterConfig(std::optional<sim::LinkCut> cut) {
    sim::SimConfig config;
    config.linkCut = cut;
    // An adapter with a window installs on the trigger only: a rerun's soft
    // reset must not install the half-written image of the cut run.
    config.softResetInstalls = false;
    return config;
}

using UpdateCutMatrix = InProcessUpdate;

TEST_F(UpdateCutMatrix, EveryExchangeOfASmallUpdate) {
    const Bytes data = image();
    const std::string file = files.write("cut.bin", std::string(data.begin(), data.end()));
    const std::vector<uint16_t> exchanges = cleanExchanges();
    const size_t trigger = exchanges.size() - 3;

    sim::AdapterSimulator clean(adapterConfig(std::nullopt));
    ASSERT_EQ(runUpdate(clean, file).status, EXIT_OK) << logged.str();
    ASSERT_EQ(sessionOpcodes(clean, 1), exchanges);
    const uint32_t version = sim::SimConfig{}.board.sdkVersion;

    for (size_t cut = 0; cut < exchanges.size(); ++cut) {
        SCOPED_TRACE("cut before exchange " + std::to_string(cut));
        sim::AdapterSimulator adapter(adapterConfig(sim::LinkCut{cut, 1}));
        const UpdateOutcome first = runUpdate(adapter, file);
        EXPECT_EQ(first.status, EXIT_FAIL);
        EXPECT_LE(first.seconds, kLongestUpdateRun);
        // The adapter carried out the exchanges before the cut and nothing after.
        EXPECT_EQ(sessionOpcodes(adapter, 1),
                  std::vector<uint16_t>(exchanges.begin(), exchanges.begin() + cut));
        EXPECT_EQ(adapter.linkCuts(), (std::vector<sim::LinkCutRecord>{{1, cut}}));
        EXPECT_EQ(adapter.restarts(), cut > trigger ? 1u : 0u);
        // The flow's own account of where it stopped.
        const bool triggered = first.console.find("Soft update reset") != std::string::npos;
        EXPECT_EQ(triggered, cut >= trigger) << first.console;
        const bool timedOut = first.console.ends_with(stepLine("", "TIMEOUT"));
        EXPECT_EQ(timedOut, cut == trigger || cut == trigger + 1) << first.console;
        EXPECT_EQ(first.console.find("Generic Ble adapter") != std::string::npos, cut == 0);
        // Whatever failed first, the run ends saying that the port went away.
        EXPECT_TRUE(logged.str().ends_with("ERROR " + kPortGone + "\n")) << logged.str();

        const UpdateOutcome second = runUpdate(adapter, file);
        ASSERT_EQ(second.status, EXIT_OK) << second.console << logged.str();
        EXPECT_TRUE(second.console.ends_with(stepLine("UPDATE") + stepLine("Close port")));
        EXPECT_EQ(sessionOpcodes(adapter, 2), exchanges);
        EXPECT_EQ(adapter.flash().storedBytes(), kImageSize);
        EXPECT_EQ(adapter.flash().read(kImageStart, kImageSize), data);
        EXPECT_EQ(adapter.board().sdkVersion, version + adapter.restarts());
    }
}

}  // namespace
}  // namespace tav::test

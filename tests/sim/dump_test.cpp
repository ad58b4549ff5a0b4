// The dump's JSON, built in-process.
#include <gtest/gtest.h>

#include "core/adapter_simulator.h"
#include "hex.h"
#include "program/dump.h"

namespace tav::sim {
namespace {

using test::hex;

// Takes two dumps of the same adapter, one before and one after a soft reset, so that both the
// waiting and the applied state show.
TEST(Dump, RecordsCommandsFlashBoardAndSpeed) {
    SimConfig config;
    config.restartTime = 0;
    config.board.answerLength = kBaseRecordLength;  // no window: a soft reset installs
    AdapterSimulator adapter(config);
    // Flash writes at 0x78000 (01 02 03 04) and at 0 (AA), UART 9600, bad-CRC probe.
    adapter.receive(hex("01 02 FF 0A 82 8F 00 80 07 00 01 02 03 04"), 0.0);
    adapter.receive(hex("01 02 FF 07 6E E5 00 00 00 00 AA"), 0.0);
    adapter.receive(hex("01 06 FF 06 1E BE 80 25 00 00"), 0.0);
    // A command refused for its CRC is still recorded, so this probe is the fourth entry in the
    // list.
    adapter.receive(hex("01 00 FF 02 0F 1E"), 0.0);

    const nlohmann::json dump = dumpJson(adapter);
    // Opcodes are plain decimal numbers (65282 is 0xFF02), and parameters are the raw bytes as
    // received: the CRC 82 8F first, then the little-endian address 00 80 07 00, then the data.
    const nlohmann::json expectedCommands = nlohmann::json::parse(R"([
        {"opcode": 65282, "name": "flash_write", "parameters": "828F0080070001020304",
         "session": 1},
        {"opcode": 65282, "name": "flash_write", "parameters": "6EE500000000AA", "session": 1},
        {"opcode": 65286, "name": "uart", "parameters": "1EBE80250000", "session": 1},
        {"opcode": 65280, "name": "probe", "parameters": "0F1E", "session": 1}
    ])");
    EXPECT_EQ(dump["commands"], expectedCommands);
    EXPECT_EQ(dump["commands_total"], 4);
    EXPECT_EQ(dump["commands_left_out"], 0);
    // Runs of written bytes are listed by address, not in the order written: the AA at 0 comes
    // before the earlier write at 491520 (0x78000).
    EXPECT_EQ(dump["flash"], nlohmann::json::parse(R"([
        {"address": 0, "data": "AA"},
        {"address": 491520, "data": "01020304"}
    ])"));
    EXPECT_EQ(dump["uart_speed"], 115200);
    EXPECT_EQ(dump["pending_uart_speed"], 9600);
    EXPECT_EQ(dump["board"]["sdk_version"], 0x02030003);
    EXPECT_EQ(dump["board"]["answer_length"], 29);
    EXPECT_EQ(dump["mode"], "hci");
    EXPECT_TRUE(dump["radio_test"].is_null());

    // A soft reset installs what was written and takes the speed.
    adapter.receive(hex("01 03 FF 02 0F 1D"), 1.0);
    // A dump is a snapshot, so the state after the reset needs a new one.
    const nlohmann::json after = dumpJson(adapter);
    EXPECT_EQ(after["uart_speed"], 9600);
    EXPECT_TRUE(after["pending_uart_speed"].is_null());
    EXPECT_EQ(after["board"]["sdk_version"], 0x02030004);
    EXPECT_EQ(after["restarts"], 1);
    EXPECT_EQ(after["commands"].back()["name"], "soft_reset");
}

// The history limit shortens only the list: of 4 commands the last 2 are listed and 2 are left
// out, while the totals still cover all 4.
TEST(Dump, ListsTheLastCommandsAndCountsAll) {
    SimConfig config;
    config.commandHistory = 2;
    AdapterSimulator adapter(config);
    // Probe, board information, probe, an opcode the firmware lacks.
    adapter.receive(hex("01 00 FF 02 0F 1D 01 01 FF 02 0F 1D 01 00 FF 02 0F 1D 01 09 FF 00"), 0.0);
    const nlohmann::json dump = dumpJson(adapter);
    EXPECT_EQ(dump["commands"], nlohmann::json::parse(R"([
        {"opcode": 65280, "name": "probe", "parameters": "0F1D", "session": 1},
        {"opcode": 65289, "name": "unknown", "parameters": "", "session": 1}
    ])"));
    EXPECT_EQ(dump["commands_total"], 4);
    EXPECT_EQ(dump["commands_left_out"], 2);
    // The probe counts twice although its first occurrence has dropped out of the list.
    EXPECT_EQ(dump["command_counts"], nlohmann::json::parse(R"([
        {"opcode": 65280, "name": "probe", "count": 2},
        {"opcode": 65281, "name": "board_info", "count": 1},
        {"opcode": 65289, "name": "unknown", "count": 1}
    ])"));
}

TEST(Dump, RadioTestAndUnknownOpcode) {
    AdapterSimulator adapter;
    adapter.receive(hex("01 07 FF 0A EF A7 04 F9 0B B4 00 00 03 E8 01 03 FF 02 0F 1D"), 0.0);
    const nlohmann::json dump = dumpJson(adapter);
    EXPECT_EQ(dump["mode"], "serial_api");
    // The duration is the one big-endian field here: 00 00 03 E8 is 1000 ms.
    EXPECT_EQ(dump["radio_test"], nlohmann::json::parse(
                                      R"({"mode": 4, "region": 249, "channel": 11, "power": 180,
                                          "duration_ms": 1000})"));
    // A fresh adapter is needed, as the first one has left HCI mode and no longer takes commands.
    AdapterSimulator other;
    other.receive(hex("01 09 FF 00"), 0.0);
    EXPECT_EQ(dumpJson(other)["commands"][0]["name"], "unknown");
}

TEST(Dump, SessionsLinkCutsAndLineDamage) {
    SimConfig config;
    // The cut counts understood commands, so with every byte damaged it never fires and link_cuts
    // stays empty.
    config.linkCut = LinkCut{1, 1};
    config.lineDamage.commandRate = 1;  // every command byte damaged: nothing understood
    config.lineDamage.seed = 7;
    AdapterSimulator adapter(config);
    const Bytes probe = hex("01 00 FF 02 0F 1D");
    adapter.receive(probe, 0.0);
    EXPECT_TRUE(adapter.commands().empty());
    const size_t damaged = adapter.commandDamage().total();
    // At rate 1 each of the six probe bytes is damaged exactly once.
    EXPECT_EQ(damaged, probe.size());

    nlohmann::json dump = dumpJson(adapter);
    EXPECT_EQ(dump["sessions"], 1);
    EXPECT_TRUE(dump["link_cuts"].empty());
    const nlohmann::json& commands = dump["line_damage"]["commands"];
    size_t listed = 0;
    // Only the sum over the four kinds is checked, so the test does not depend on how the seed
    // spreads the damage among them.
    for (const char* kind : {"noise", "dropped", "flipped", "duplicated"}) {
        listed += commands[kind].get<size_t>();
    }
    EXPECT_EQ(listed, damaged);
    // Answers have their own counters, which damage to commands must not touch.
    EXPECT_EQ(
        dump["line_damage"]["answers"],
        nlohmann::json::parse(R"({"noise": 0, "dropped": 0, "flipped": 0, "duplicated": 0})"));

    AdapterSimulator cut(SimConfig{.linkCut = LinkCut{1, 1}});
    cut.receive(probe, 0.0);
    cut.receive(probe, 0.0);  // the second command takes the line down
    // A new session brings the line back, so the third probe is heard and recorded under session
    // 2.
    cut.beginSession();
    cut.receive(probe, 0.0);
    dump = dumpJson(cut);
    EXPECT_EQ(dump["sessions"], 2);
    EXPECT_EQ(dump["link_cuts"], nlohmann::json::parse(R"([{"session": 1, "after_commands": 1}])"));
    EXPECT_EQ(dump["link_cuts_left_out"], 0);
    // Three probes were sent but two are recorded, because the one that met the cut was lost.
    ASSERT_EQ(dump["commands"].size(), 2u);
    EXPECT_EQ(dump["commands"][0]["session"], 1);
    EXPECT_EQ(dump["commands"][1]["session"], 2);
}

}  // namespace
}  // namespace tav::sim

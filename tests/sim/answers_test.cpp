// The adapter's answer to each command, byte for byte, and what each command
// leaves behind.
#include <gtest/gtest.h>

#include <deque>

#include "core/adapter_simulator.h"
#include "hex.h"

namespace tav::sim {
namespace {

using test::hex;

struct AnswerCase {
    const char* name;
    const char* command;
    const char* answer;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, ExactBytes) {
    AdapterSimulator adapter;
    EXPECT_EQ(adapter.receive(hex(GetParam().command), 0.0), hex(GetParam().answer));
}

// Answers without data: 04 0E 08 01 <opcode> 00, CRC 0x84C0 over vendor status 0.
INSTANTIATE_TEST_SUITE_P(
    Commands, Answers,
    ::testing::Values(
        // Probe (CRC 0x1D0F of nothing) -> Command Complete, CRC 0x03B7, vendor
        // status 0, then the 32 characters "7A3C91E05B2D48F6A1C3E5F7092B4D6F".
        AnswerCase{"probe", "01 00 FF 02 0F 1D",
                   "04 0E 28 01 00 FF 00 B7 03 00 00 37 41 33 43 39 31 45 30 35 42 32 44 34 38 46 "
                   "36 41 31 43 33 45 35 46 37 30 39 32 42 34 44 36 46"},
        // Board info -> CRC 0x3D76, status 0, 46-byte record: uuid 0x0011223344556677,
        // sdk 2.3.0.3, bootloader 2.3.0.3, se 0.1.0.2, time 1700000000, lock 0,
        // window 0x40000..0x7C000, page 0x2000, family 1, chip 4, key CRC
        // 0x5D3A9C71, flags 0x01.
        AnswerCase{"board_info", "01 01 FF 02 0F 1D",
                   "04 0E 36 01 01 FF 00 76 3D 00 00 77 66 55 44 33 22 11 00 03 00 03 02 03 00 03 "
                   "02 02 00 01 00 00 F1 53 65 00 00 00 00 00 00 00 04 00 00 C0 07 00 00 20 01 04 "
                   "71 9C 3A 5D 01"},
        // Flash write at 0x78000 of 01 02 03 04 -> success.
        AnswerCase{"flash_write", "01 02 FF 0A 82 8F 00 80 07 00 01 02 03 04",
                   "04 0E 08 01 02 FF 00 C0 84 00 00"},
        // Soft reset -> the standard HCI Reset completion (opcode 0x0C03, status 0).
        AnswerCase{"soft_reset", "01 03 FF 02 0F 1D", "04 0E 04 01 03 0C 00"},
        // SE update at 0x7A000 -> success.
        AnswerCase{"update_se", "01 04 FF 06 1B 2A 00 A0 07 00",
                   "04 0E 08 01 04 FF 00 C0 84 00 00"},
        // Bootloader update at 0x7A000 -> success.
        AnswerCase{"update_bootloader", "01 05 FF 06 1B 2A 00 A0 07 00",
                   "04 0E 08 01 05 FF 00 C0 84 00 00"},
        // UART 115200 -> success.
        AnswerCase{"uart", "01 06 FF 06 B6 75 00 C2 01 00", "04 0E 08 01 06 FF 00 C0 84 00 00"},
        // Radio test mode 4, region 249, channel 11, power 180, 1000 ms -> success.
        AnswerCase{"radio_test", "01 07 FF 0A EF A7 04 F9 0B B4 00 00 03 E8",
                   "04 0E 08 01 07 FF 00 C0 84 00 00"},
        // Application update at 0x78000 -> success.
        AnswerCase{"update", "01 08 FF 06 DD AC 00 80 07 00", "04 0E 08 01 08 FF 00 C0 84 00 00"},
        // Probe with CRC 0x1E0F instead of 0x1D0F -> vendor status 2 (bad CRC), CRC 0xE2A2.
        AnswerCase{"bad_crc", "01 00 FF 02 0F 1E", "04 0E 08 01 00 FF 00 A2 E2 02 00"},
        // Probe without any parameters: no CRC to check -> vendor status 2.
        AnswerCase{"missing_crc", "01 00 FF 00", "04 0E 08 01 00 FF 00 A2 E2 02 00"},
        // UART with a 3-byte speed (CRC right) -> vendor status 3 (bad length), CRC 0xD193.
        AnswerCase{"uart_short", "01 06 FF 05 1B 71 00 C2 01", "04 0E 08 01 06 FF 00 93 D1 03 00"},
        // Board info with one argument too many -> vendor status 3.
        AnswerCase{"board_info_long", "01 01 FF 03 9C CC 00", "04 0E 08 01 01 FF 00 93 D1 03 00"},
        // Flash write with a 3-byte address -> vendor status 3.
        AnswerCase{"flash_no_address", "01 02 FF 05 73 7A 00 80 07",
                   "04 0E 08 01 02 FF 00 93 D1 03 00"},
        // Flash write of 3 bytes at 0xFFFFE, past the 1 MiB flash -> vendor status 4, CRC 0x4804.
        AnswerCase{"flash_past_end", "01 02 FF 09 15 55 FE FF 0F 00 01 02 03",
                   "04 0E 08 01 02 FF 00 04 48 04 00"},
        // UART speed 0 -> vendor status 5 (bad parameter), CRC 0x7B35.
        AnswerCase{"uart_zero", "01 06 FF 06 10 0E 00 00 00 00",
                   "04 0E 08 01 06 FF 00 35 7B 05 00"},
        // UART speed 0x80000000, beyond what a line speed can be -> vendor status 5.
        AnswerCase{"uart_huge", "01 06 FF 06 98 9F 00 00 00 80",
                   "04 0E 08 01 06 FF 00 35 7B 05 00"},
        // Vendor opcode 0xFF09, unknown -> Command Complete with HCI status 0x01
        // (Unknown HCI Command) and no return parameters.
        AnswerCase{"unknown_vendor", "01 09 FF 02 0F 1D", "04 0E 04 01 09 FF 01"},
        // The standard HCI Reset is not among the adapter's commands either.
        AnswerCase{"hci_reset", "01 03 0C 00", "04 0E 04 01 03 0C 01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerShape, ProbeTextAndRecordLengthFollowTheConfiguration) {
    SimConfig config;
    config.probeText = "ABC";
    config.board.answerLength = 29;
    AdapterSimulator adapter(config);
    // Probe -> CRC 0xC85A, status 0, "ABC".
    EXPECT_EQ(adapter.receive(hex("01 00 FF 02 0F 1D"), 0.0),
              hex("04 0E 0B 01 00 FF 00 5A C8 00 00 41 42 43"));
    // Board info -> CRC 0xD648, status 0, the record's first 29 bytes.
    EXPECT_EQ(adapter.receive(hex("01 01 FF 02 0F 1D"), 0.0),
              hex("04 0E 25 01 01 FF 00 48 D6 00 00 77 66 55 44 33 22 11 00 03 00 03 02 03 00 03 "
                  "02 02 00 01 00 00 F1 53 65 00 00 00 00 00"));
}

TEST(Effects, CommandsAreRecordedInOrderWithTheirParameters) {
    AdapterSimulator adapter;
    adapter.receive(hex("01 00 FF 02 0F 1E 01 07 FF 0A C3 35 01 02 03 04 12 34 56 78 01 09 FF 00"),
                    0.0);
    const std::deque<ReceivedCommand> expected = {
        {0xFF00, hex("0F 1E")},
        {0xFF07, hex("C3 35 01 02 03 04 12 34 56 78")},
        {0xFF09, {}},
    };
    EXPECT_EQ(adapter.commands(), expected);
}

TEST(Effects, UartSpeedIsTakenAtTheNextSoftReset) {
    AdapterSimulator adapter;
    // UART 9600.
    adapter.receive(hex("01 06 FF 06 1E BE 80 25 00 00"), 0.0);
    EXPECT_EQ(adapter.pendingLineSpeed(), 9600u);
    EXPECT_EQ(adapter.lineSpeed(), 115200);
    adapter.receive(hex("01 03 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(adapter.lineSpeed(), 9600);
    EXPECT_FALSE(adapter.pendingLineSpeed());
}

TEST(Effects, RefusedUartSpeedChangesNothing) {
    AdapterSimulator adapter;
    adapter.receive(hex("01 06 FF 06 10 0E 00 00 00 00"), 0.0);
    adapter.receive(hex("01 03 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(adapter.lineSpeed(), 115200);
}

TEST(Effects, SoftResetForgetsTheRestOfItsReadButKeepsFlash) {
    // Flash write at 0 of AA, then a reset with a probe behind it in one read.
    SimConfig noInstall;
    noInstall.softResetInstalls = false;
    AdapterSimulator plain(noInstall);
    plain.receive(hex("01 02 FF 07 6E E5 00 00 00 00 AA"), 0.0);
    const Bytes answer = plain.receive(hex("01 03 FF 02 0F 1D 01 00 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(answer, hex("04 0E 04 01 03 0C 00"));
    EXPECT_EQ(plain.unheardBytes(), 6u);
    EXPECT_EQ(plain.flash().read(0, 2), hex("AA FF"));
    EXPECT_EQ(plain.restarts(), 0u);
    // After the reset the adapter hears again.
    EXPECT_FALSE(plain.receive(hex("01 00 FF 02 0F 1D"), 0.0).empty());
}

TEST(Effects, SoftResetForgetsAPartialCommandBehindIt) {
    AdapterSimulator adapter;
    // A reset and the first half of a probe in one read, the probe's rest and
    // a whole probe in the next: the half is gone, so only one probe answers.
    EXPECT_EQ(adapter.receive(hex("01 03 FF 02 0F 1D 01 00 FF"), 0.0), hex("04 0E 04 01 03 0C 00"));
    const Bytes answer = adapter.receive(hex("02 0F 1D 01 00 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(answer.size(), 43u);
    EXPECT_EQ(adapter.commands().size(), 2u);
}

class RecordingSerialApi final : public SerialApiSide {
  public:
    explicit RecordingSerialApi(Bytes* heard) : heard_(heard) {}
    Bytes receive(ByteView bytes, double) override {
        heard_->insert(heard_->end(), bytes.begin(), bytes.end());
        return {0x06};  // ACK
    }
    Bytes poll(double) override { return {}; }

  private:
    Bytes* heard_;
};

TEST(Effects, RadioTestSwitchesToSerialApiAfterTheSoftReset) {
    AdapterSimulator adapter;
    Bytes heard;
    std::optional<RadioTestRequest> made;
    adapter.setSerialApiFactory([&](const RadioTestRequest& request) {
        made = request;
        return std::make_unique<RecordingSerialApi>(&heard);
    });
    // Radio test mode 1, region 2, channel 3, power 4, 0x12345678 ms.
    adapter.receive(hex("01 07 FF 0A C3 35 01 02 03 04 12 34 56 78"), 0.0);
    EXPECT_EQ(adapter.mode(), LineMode::Hci);
    EXPECT_FALSE(made);
    adapter.receive(hex("01 03 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(adapter.mode(), LineMode::SerialApi);
    const RadioTestRequest expected{1, 2, 3, 4, 0x12345678};
    EXPECT_EQ(made, expected);
    EXPECT_EQ(adapter.radioTest(), expected);
    // From now on the line belongs to the Serial API side.
    EXPECT_EQ(adapter.receive(hex("01 03 00 08 F4"), 0.0), hex("06"));
    EXPECT_EQ(heard, hex("01 03 00 08 F4"));
}

TEST(Effects, SerialApiModeWithoutASideIsSilent) {
    AdapterSimulator adapter;
    adapter.receive(hex("01 07 FF 0A C3 35 01 02 03 04 12 34 56 78 01 03 FF 02 0F 1D"), 0.0);
    EXPECT_EQ(adapter.mode(), LineMode::SerialApi);
    EXPECT_TRUE(adapter.receive(hex("01 00 FF 02 0F 1D"), 0.0).empty());
}

}  // namespace
}  // namespace tav::sim

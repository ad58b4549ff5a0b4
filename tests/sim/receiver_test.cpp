// The adapter's command receiver: input in any pieces, garbage, stalls.
#include <gtest/gtest.h>

#include <vector>

#include "core/adapter_simulator.h"
#include "core/command_receiver.h"
#include "hex.h"

namespace tav::sim {
namespace {

using test::concat;
using test::hex;

// Feeds bytes to the command receiver one at a time, each with an explicit time in seconds, and
// checks which commands come out, how many bytes were dropped and in which state it ends. A
// SplitCase holds one input cut into reads with the expected outcome, and feedAll plays it at time
// 0 so that no stall can occur. Separate tests move the time to provoke a stall, switch the stall
// timeout off or force a reset. The last test repeats the cutting one level up, on the whole
// adapter, and compares answers instead of commands.
struct SplitCase {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<HciCommand> expected;
    size_t dropped;
    // Hunting means that no packet is left half read, which holds for input ending on a packet
    // boundary.
    CommandReceiver::State endState = CommandReceiver::State::Hunting;
};

std::vector<HciCommand> feedAll(CommandReceiver& receiver, const std::vector<Bytes>& pieces) {
    std::vector<HciCommand> out;
    for (const Bytes& piece : pieces) {
        for (uint8_t byte : piece) {
            // push returns a command only for the byte that completes it, so one piece may yield
            // none, one or several.
            if (auto command = receiver.push(byte, 0.0))
                out.push_back(*command);
        }
    }
    return out;
}

class ReceiverSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ReceiverSplits, DecodesCommandsWhateverThePieces) {
    const SplitCase& c = GetParam();
    CommandReceiver receiver(0.5);
    const std::vector<HciCommand> got = feedAll(receiver, c.pieces);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].opcode, c.expected[i].opcode) << i;
        EXPECT_EQ(got[i].parameters, c.expected[i].parameters) << i;
    }
    EXPECT_EQ(receiver.droppedBytes(), c.dropped);
    EXPECT_EQ(receiver.state(), c.endState);
}

const HciCommand kProbe{0xFF00, {0x0F, 0x1D}};
// The last four bytes are the speed, low byte first: 00 C2 01 00 is 0x1C200 = 115200.
const HciCommand kUart{0xFF06, {0xB6, 0x75, 0x00, 0xC2, 0x01, 0x00}};

// In garbage_ahead the five bytes before the first 01 are dropped one by one. In unfinished one of
// two parameter bytes is missing, and the bytes held so far do not count as dropped. The names
// become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pieces, ReceiverSplits,
    ::testing::Values(
        SplitCase{"whole", {hex("01 00 FF 02 0F 1D")}, {kProbe}, 0},
        SplitCase{"byte_by_byte",
                  {hex("01"), hex("00"), hex("FF"), hex("02"), hex("0F"), hex("1D")},
                  {kProbe},
                  0},
        SplitCase{"header_split", {hex("01 00"), hex("FF 02 0F 1D")}, {kProbe}, 0},
        SplitCase{
            "length_then_parameters", {hex("01 00 FF 02"), hex("0F"), hex("1D")}, {kProbe}, 0},
        // Noise, an event packet and an ACL indicator are not commands.
        SplitCase{"garbage_ahead", {hex("FF 00 04 0E 02 01 00 FF 02 0F 1D")}, {kProbe}, 5},
        SplitCase{"two_in_one_read",
                  {hex("01 00 FF 02 0F 1D 01 06 FF 06 B6 75 00 C2 01 00")},
                  {kProbe, kUart},
                  0},
        SplitCase{"second_split_across_reads",
                  {hex("01 00 FF 02 0F 1D 01 06 FF"), hex("06 B6 75 00 C2 01 00")},
                  {kProbe, kUart},
                  0},
        // A zero parameter length completes the packet at its header.
        SplitCase{"empty_parameters",
                  {hex("01 34 12 00 01 00 FF 02 0F 1D")},
                  {HciCommand{0x1234, {}}, kProbe},
                  0},
        SplitCase{
            "unfinished", {hex("01 00 FF 02 0F")}, {}, 0, CommandReceiver::State::Parameters}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receiver, StalledPartialPacketIsDroppedAtTheNextByte) {
    // 01 00 FF: a probe's header cut off; 0.6 s later a whole probe comes.
    CommandReceiver receiver(0.5);
    for (uint8_t byte : hex("01 00 FF"))
        ASSERT_FALSE(receiver.push(byte, 10.0));
    std::optional<HciCommand> got;
    for (uint8_t byte : hex("01 00 FF 02 0F 1D")) {
        if (auto command = receiver.push(byte, 10.6))
            got = command;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, kProbe);
    // Only the stale 01 00 FF is dropped; the byte that reveals the stall is kept as the start of
    // the new probe.
    EXPECT_EQ(receiver.droppedBytes(), 3u);
    EXPECT_EQ(receiver.resets(), 1u);
    EXPECT_EQ(receiver.lastResetReason(), CommandReceiver::ResetReason::Stalled);
}

TEST(Receiver, WithoutStallTimeoutThePartialPacketSwallowsTheNextBytes) {
    // The same input read as one packet: 01 00 FF | 01 (length) | 00.
    CommandReceiver receiver(std::nullopt);
    std::vector<HciCommand> got;
    for (uint8_t byte : hex("01 00 FF 01 00 FF 02 0F 1D")) {
        if (auto command = receiver.push(byte, 0.0))
            got.push_back(*command);
    }
    // The packet is complete after five bytes. The remaining FF 02 0F 1D holds no 01 to open
    // another, so the real probe is lost.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (HciCommand{0xFF00, {0x00}}));
    EXPECT_EQ(receiver.resets(), 0u);
}

TEST(Receiver, ForcedResetDropsThePartialPacket) {
    CommandReceiver receiver(0.5);
    // The header announces 6 parameter bytes and one arrives, so the receiver is inside a packet
    // when reset() comes.
    for (uint8_t byte : hex("01 06 FF 06 B6"))
        receiver.push(byte, 0.0);
    receiver.reset();
    EXPECT_EQ(receiver.state(), CommandReceiver::State::Hunting);
    EXPECT_EQ(receiver.droppedBytes(), 5u);
    EXPECT_EQ(receiver.lastResetReason(), CommandReceiver::ResetReason::Forced);
    EXPECT_EQ(feedAll(receiver, {hex("01 00 FF 02 0F 1D")}).size(), 1u);
}

// Every way of cutting a probe and a UART command into two reads gives the
// same two answers as one read does.
TEST(AdapterInput, AnyCutOfTwoCommandsGivesTheSameAnswers) {
    const Bytes input = hex("01 00 FF 02 0F 1D 01 06 FF 06 B6 75 00 C2 01 00");
    AdapterSimulator whole;
    const Bytes expected = whole.receive(input, 0.0);
    // Without this, two empty answers would compare equal and the loop would prove nothing.
    ASSERT_FALSE(expected.empty());
    // The input has 16 bytes; cuts 0 and 16 are included and make one of the two reads empty.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
        // A new adapter for each cut, since commands() accumulates and the UART command changes
        // the adapter's state.
        AdapterSimulator adapter;
        const ByteView view(input);
        // Two statements: the first read must reach the adapter first.
        Bytes got = adapter.receive(view.first(cut), 0.0);
        got = concat(got, adapter.receive(view.subspan(cut), 0.0));
        EXPECT_EQ(got, expected) << "cut at " << cut;
        EXPECT_EQ(adapter.commands().size(), 2u) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace tav::sim

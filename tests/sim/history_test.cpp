// The adapter's command history: the last commands kept whole, every one
// counted, however many come.
#include <gtest/gtest.h>

#include <map>

#include "core/adapter_simulator.h"
#include "core/command_history.h"
#include "hex.h"

namespace tav::sim {
namespace {

// The ith command heard: one of three opcodes, its number in its parameters,
// two commands to a session.
ReceivedCommand nthCommand(size_t i) {
    return ReceivedCommand{static_cast<uint16_t>(0xFF00 + i % 3),
                           Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)}};
}
size_t nthSession(size_t i) {
    return i / 2 + 1;
}

struct HistoryCase {
    size_t limit;
    size_t heard;
    size_t firstKept;  // the number of the oldest command kept
};

class Bounded : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(Bounded, KeepsTheLastCommandsAndCountsAll) {
    const HistoryCase c = GetParam();
    CommandHistory history(c.limit);
    std::map<uint16_t, uint64_t> counts;
    for (size_t i = 0; i < c.heard; ++i) {
        history.add(nthCommand(i), nthSession(i));
        counts[nthCommand(i).opcode] += 1;
    }
    EXPECT_EQ(history.total(), c.heard);
    EXPECT_EQ(history.leftOut(), c.firstKept);
    EXPECT_EQ(history.countsByOpcode(), counts);
    ASSERT_EQ(history.kept().size(), c.heard - c.firstKept);
    for (size_t k = 0; k < history.kept().size(); ++k) {
        EXPECT_EQ(history.kept()[k], nthCommand(c.firstKept + k)) << k;
        EXPECT_EQ(history.sessionOf(k), nthSession(c.firstKept + k)) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Bounded,
                         ::testing::Values(HistoryCase{4, 0, 0}, HistoryCase{4, 3, 0},
                                           HistoryCase{4, 4, 0}, HistoryCase{4, 5, 1},
                                           HistoryCase{4, 11, 7}, HistoryCase{0, 3, 3},
                                           HistoryCase{1, 1000, 999},
                                           HistoryCase{CommandHistory::kDefaultLimit, 10000,
                                                       10000 - CommandHistory::kDefaultLimit}));

// The adapter's own history: its limit from the configuration, the session
// of each kept command, and the damage that starts after N commands counted
// from all of them.
TEST(AdapterHistory, KeepsTheConfiguredNumberWithTheirSessions) {
    SimConfig config;
    config.commandHistory = 2;
    config.linkCut = LinkCut{2, -1};
    AdapterSimulator adapter(config);
    const Bytes probe = test::hex("01 00 FF 02 0F 1D");
    const Bytes boardInfo = test::hex("01 01 FF 02 0F 1D");
    adapter.receive(probe, 0.0);
    adapter.receive(probe, 0.0);
    adapter.receive(probe, 0.0);  // cut: not heard
    adapter.beginSession();
    adapter.receive(boardInfo, 0.0);

    EXPECT_EQ(adapter.history().total(), 3u);
    EXPECT_EQ(adapter.history().leftOut(), 1u);
    EXPECT_EQ(adapter.history().countOf(0xFF00), 2u);
    EXPECT_EQ(adapter.history().countOf(0xFF01), 1u);
    ASSERT_EQ(adapter.commands().size(), 2u);
    EXPECT_EQ(adapter.commands()[0].opcode, 0xFF00);
    EXPECT_EQ(adapter.sessionOf(0), 1u);
    EXPECT_EQ(adapter.commands()[1].opcode, 0xFF01);
    EXPECT_EQ(adapter.sessionOf(1), 2u);
}

TEST(AdapterHistory, LineDamageStartsAfterCommandsLeftOutToo) {
    SimConfig config;
    config.commandHistory = 1;
    config.lineDamage.commandRate = 1;
    config.lineDamage.fromCommand = 3;
    AdapterSimulator adapter(config);
    const Bytes probe = test::hex("01 00 FF 02 0F 1D");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(adapter.receive(probe, 0.0).empty()) << i;
    }
    EXPECT_EQ(adapter.commandDamage().total(), 0u);
    adapter.receive(probe, 0.0);
    EXPECT_EQ(adapter.commandDamage().total(), probe.size());
}

}  // namespace
}  // namespace tav::sim

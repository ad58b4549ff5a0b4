// The link cut: the line goes down when the tool sends more than N commands
// in a session, and comes back with the next session.
#include <gtest/gtest.h>

#include "core/adapter_simulator.h"
#include "hex.h"

namespace tav::sim {
namespace {

using test::hex;

// Sends one fixed probe again and again to an adapter set to cut its link, and reads the cut from
// the outside: an empty answer, linkDown(), the bytes not heard and the cut records. LinkCut holds
// the commands allowed in a session and the number of sessions to cut, with -1 for every session.
// beginSession() brings the line back up; the history of commands and cuts runs on across
// sessions.
const char* const kProbe = "01 00 FF 02 0F 1D";
constexpr size_t kProbeAnswerSize = 43;

// The parameter is the number of commands answered before the cut; 0 cuts at the very first one.
class CutAfter : public ::testing::TestWithParam<size_t> {};

TEST_P(CutAfter, NCommandsAnsweredThenNothingUntilTheNextSession) {
    const size_t n = GetParam();
    AdapterSimulator adapter(SimConfig{.linkCut = LinkCut{n, 1}});
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(adapter.receive(hex(kProbe), 0.0).size(), kProbeAnswerSize) << i;
        EXPECT_FALSE(adapter.linkDown()) << i;
    }
    // Command n + 1 is what takes the line down. After the nth answer the link was still up, as
    // the loop has checked.
    EXPECT_TRUE(adapter.receive(hex(kProbe), 0.0).empty());
    EXPECT_TRUE(adapter.linkDown());
    EXPECT_TRUE(adapter.receive(hex(kProbe), 0.0).empty());
    EXPECT_EQ(adapter.commands().size(), n);
    // The probe that caused the cut counts as unheard along with the one after it: 2 * 6 = 12
    // bytes.
    EXPECT_EQ(adapter.unheardBytes(), 2 * hex(kProbe).size());
    EXPECT_EQ(adapter.linkCuts(), (std::vector<LinkCutRecord>{{1, n}}));

    adapter.beginSession();
    EXPECT_FALSE(adapter.linkDown());
    // With n = 0 the first session heard no command, but bytes did arrive in it, so it still
    // counts as a session.
    EXPECT_EQ(adapter.sessions(), 2u);
    // One session cut: the next one runs past N.
    for (size_t i = 0; i <= n + 1; ++i) {
        EXPECT_EQ(adapter.receive(hex(kProbe), 0.0).size(), kProbeAnswerSize) << i;
    }
    EXPECT_EQ(adapter.linkCuts().size(), 1u);
    // For n = 0 the first command heard belongs to session 2, because session 1 was cut before it
    // heard one.
    EXPECT_EQ(adapter.sessionOf(0), n == 0 ? 2u : 1u);
    EXPECT_EQ(adapter.sessionOf(adapter.commands().size() - 1), 2u);
}

INSTANTIATE_TEST_SUITE_P(Counts, CutAfter, ::testing::Values(0, 1, 3));

TEST(LinkCut, BytesAfterTheNthCommandInOneWriteAreNotHeard) {
    AdapterSimulator adapter(SimConfig{.linkCut = LinkCut{1, 1}});
    const Bytes three = test::concat(test::concat(hex(kProbe), hex(kProbe)), hex(kProbe));
    // Of the 18 bytes in this single write the first 6 are answered and the other 12 are lost: the
    // cut falls between commands, not between writes.
    EXPECT_EQ(adapter.receive(three, 0.0).size(), kProbeAnswerSize);
    EXPECT_EQ(adapter.unheardBytes(), 2 * hex(kProbe).size());
    EXPECT_TRUE(adapter.linkDown());
}

TEST(LinkCut, EverySessionOrSomeOfThem) {
    struct Case {
        int sessions;
        size_t cuts;  // of five sessions of two probes each
    };
    for (const Case c : {Case{-1, 5}, Case{2, 2}, Case{1, 1}}) {
        AdapterSimulator adapter(SimConfig{.linkCut = LinkCut{1, c.sessions}});
        for (int session = 0; session < 5; ++session) {
            // The first call comes before any bytes and does not start a new session, so five
            // rounds give five sessions and not six.
            adapter.beginSession();
            EXPECT_EQ(adapter.receive(hex(kProbe), 0.0).size(), kProbeAnswerSize);
            adapter.receive(hex(kProbe), 0.0);
        }
        EXPECT_EQ(adapter.linkCuts().size(), c.cuts) << c.sessions;
        EXPECT_EQ(adapter.sessions(), 5u) << c.sessions;
        // Each cut loses one probe of the ten: two cut sessions leave eight commands heard.
        EXPECT_EQ(adapter.commands().size(), 10 - c.cuts) << c.sessions;
    }
}

TEST(LinkCut, KeepsTheLastCutsAndCountsThemAll) {
    // A cut before the first command of every session.
    AdapterSimulator adapter(SimConfig{.linkCut = LinkCut{0, -1}});
    const size_t sessions = kKeptLinkCuts + 2;
    for (size_t session = 0; session < sessions; ++session) {
        adapter.beginSession();
        adapter.receive(hex(kProbe), 0.0);
    }
    EXPECT_EQ(adapter.sessions(), sessions);
    EXPECT_EQ(adapter.linkCutCount(), sessions);
    ASSERT_EQ(adapter.linkCuts().size(), kKeptLinkCuts);
    // Two more cuts than are kept push out the records of sessions 1 and 2, so the oldest one left
    // is session 3. The count still includes them.
    EXPECT_EQ(adapter.linkCuts().front(), (LinkCutRecord{3, 0}));
    EXPECT_EQ(adapter.linkCuts().back(), (LinkCutRecord{sessions, 0}));
}

TEST(LinkCut, AnEmptySessionIsNotCountedAgain) {
    AdapterSimulator adapter;
    adapter.beginSession();
    adapter.beginSession();
    EXPECT_EQ(adapter.sessions(), 1u);
    adapter.receive(hex(kProbe), 0.0);
    adapter.beginSession();
    adapter.beginSession();
    EXPECT_EQ(adapter.sessions(), 2u);
    EXPECT_TRUE(adapter.linkCuts().empty());
}

}  // namespace
}  // namespace tav::sim

// Seeded line damage: what each kind does to a byte, how often it strikes,
// and that a seed gives the same damage however the stream is split.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/adapter_simulator.h"
#include "core/line_damage.h"
#include "hex.h"

namespace tav::sim {
namespace {

using test::hex;

// Checks the damage by comparing the bytes that come out with the counts kept for each kind. The
// first tests drive a LineDamager directly: one byte at a time, then a long buffer, then the same
// buffer in pieces. The last ones go through AdapterSimulator, where commands and answers have
// separate rates and counts. Input comes from a fixed pattern and seeds are given, so a failing
// run can be repeated.
Bytes sample(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

// The kind that a one-byte apply() counted.
std::optional<Damage> countedKind(const DamageCounts& before, const DamageCounts& after) {
    // Looks for a count that rose by exactly one. If there is none the result is empty, and the
    // caller's ASSERT_TRUE stops the test before the value is used.
    for (size_t kind = 0; kind < kDamageKinds; ++kind) {
        if (after.counts[kind] == before.counts[kind] + 1)
            return static_cast<Damage>(kind);
    }
    return std::nullopt;
}

TEST(LineDamage, EachKindDoesWhatItsNameSays) {
    constexpr uint8_t kByte = 0x5A;
    // Rate 1: every byte is damaged; over many draws every kind comes up.
    LineDamager damager(1.0, 1);
    std::array<size_t, kDamageKinds> seen{};
    for (int draw = 0; draw < 400; ++draw) {
        // A copy, taken before apply() changes the counts, so that the two states can be compared.
        const DamageCounts before = damager.counts();
        const Bytes out = damager.apply(Bytes{kByte});
        const std::optional<Damage> kind = countedKind(before, damager.counts());
        ASSERT_TRUE(kind) << draw;
        // Together with countedKind() this shows that one damaged byte adds to one kind and to no
        // other.
        ASSERT_EQ(damager.counts().total(), before.total() + 1) << draw;
        seen[static_cast<size_t>(*kind)] += 1;
        switch (*kind) {
            case Damage::Noise:
                // Noise goes in front of the byte and leaves the byte itself intact, so the output
                // is one byte longer at least and kNoiseBurstMax longer at most.
                ASSERT_GE(out.size(), 2u) << draw;
                ASSERT_LE(out.size(), 1 + kNoiseBurstMax) << draw;
                EXPECT_EQ(out.back(), kByte) << draw;
                break;
            case Damage::Dropped:
                EXPECT_TRUE(out.empty()) << draw;
                break;
            case Damage::Flipped:
                ASSERT_EQ(out.size(), 1u) << draw;
                EXPECT_NE(out[0], kByte) << draw;
                break;
            case Damage::Duplicated:
                EXPECT_EQ(out, (Bytes{kByte, kByte})) << draw;
                break;
        }
    }
    for (size_t kind = 0; kind < kDamageKinds; ++kind) {
        // Four kinds drawn evenly would come up about 100 times each in 400 draws; asking for more
        // than 50 leaves room for chance.
        EXPECT_GT(seen[kind], 50u) << damageName(static_cast<Damage>(kind));
    }
}

TEST(LineDamage, RateIsTheShareOfDamagedBytes) {
    struct Case {
        double rate;
        // For rate 0.001 about 100 damaged bytes are expected and 50 to 200 accepted. Rates 0 and
        // 1 leave no room: none, or all 100000.
        size_t low, high;  // damaged bytes of 100000, generous bounds
    };
    const Bytes data = sample(100000);
    for (const Case c : {Case{0.0, 0, 0}, Case{0.001, 50, 200}, Case{0.01, 700, 1300},
                         Case{1.0, 100000, 100000}}) {
        LineDamager damager(c.rate, 42);
        const Bytes out = damager.apply(data);
        const DamageCounts& n = damager.counts();
        EXPECT_GE(n.total(), c.low) << c.rate;
        EXPECT_LE(n.total(), c.high) << c.rate;
        // Each kind changes the length its own way.
        const size_t plain = data.size() - n.of(Damage::Dropped) + n.of(Damage::Duplicated);
        // A dropped byte takes one away, a duplicated one adds one and a flipped one changes
        // nothing. A noise burst has no fixed length, so the size can be bounded but not computed:
        // three bursts add between 3 and 3 * kNoiseBurstMax bytes.
        EXPECT_GE(out.size(), plain + n.of(Damage::Noise)) << c.rate;
        EXPECT_LE(out.size(), plain + kNoiseBurstMax * n.of(Damage::Noise)) << c.rate;
        if (c.rate == 0) {
            EXPECT_EQ(out, data);
        }
    }
}

TEST(LineDamage, SameSeedSameDamageInAnyPieces) {
    const Bytes data = sample(5000);
    LineDamager whole(0.05, 9);
    const Bytes once = whole.apply(data);
    LineDamager pieces(0.05, 9);
    Bytes joined;
    for (size_t at = 0; at < data.size();) {
        // Piece sizes vary from 1 to 37: offsets 0, 1, 3 and 7 give sizes 1, 2, 4 and 8. The
        // minimum trims the last piece to what is left. This works only if the damager carries its
        // random state from one call to the next.
        const size_t size = std::min<size_t>(1 + at % 37, data.size() - at);
        const Bytes part = pieces.apply(ByteView(data).subspan(at, size));
        joined.insert(joined.end(), part.begin(), part.end());
        at += size;
    }
    EXPECT_EQ(joined, once);
    EXPECT_EQ(pieces.counts().counts, whole.counts().counts);

    LineDamager other(0.05, 10);
    // Guards against a seed that is ignored, which the comparison above would not notice.
    EXPECT_NE(other.apply(data), once);
}

TEST(LineDamage, AdapterDamagesEachDirectionAtItsOwnRate) {
    const Bytes probe = hex("01 00 FF 02 0F 1D");
    constexpr size_t kProbeAnswerSize = 43;
    SimConfig answersOnly;
    // The values are the answer rate, the command rate and the seed, in that order.
    answersOnly.lineDamage = LineDamage{1.0, 0.0, 3};
    AdapterSimulator adapter(answersOnly);
    const Bytes answer = adapter.receive(probe, 0.0);
    // The probe was heard intact; every byte of its answer was damaged.
    ASSERT_EQ(adapter.commands().size(), 1u);
    // Counts the bytes of the answer before damage, so it is 43 however long the damaged answer
    // has become.
    EXPECT_EQ(adapter.answerDamage().total(), kProbeAnswerSize);
    EXPECT_EQ(adapter.commandDamage().total(), 0u);
    EXPECT_NE(answer, AdapterSimulator().receive(probe, 0.0));

    SimConfig commandsOnly;
    commandsOnly.lineDamage = LineDamage{0.0, 1.0, 3};
    AdapterSimulator deaf(commandsOnly);
    deaf.receive(probe, 0.0);
    EXPECT_EQ(deaf.commandDamage().total(), probe.size());
    EXPECT_EQ(deaf.answerDamage().total(), 0u);
}

TEST(LineDamage, CleanUntilTheGivenCommand) {
    const Bytes probe = hex("01 00 FF 02 0F 1D");
    const Bytes healthy = AdapterSimulator().receive(probe, 0.0);
    SimConfig config;
    // The fourth value is the number of commands that pass before damage starts: two probes are
    // answered cleanly and the third is damaged.
    config.lineDamage = LineDamage{1.0, 0.0, 5, 2};
    AdapterSimulator adapter(config);
    EXPECT_EQ(adapter.receive(probe, 0.0), healthy);
    EXPECT_EQ(adapter.receive(probe, 0.0), healthy);
    EXPECT_EQ(adapter.answerDamage().total(), 0u);
    EXPECT_NE(adapter.receive(probe, 0.0), healthy);
    EXPECT_EQ(adapter.answerDamage().total(), healthy.size());
}

}  // namespace
}  // namespace tav::sim

/*
 * Each byte of a stream is passed on or damaged according to numbers from one seeded generator.
 * Its state lives on between calls of apply, and the draws for a byte depend only on the generator
 * and the rate, so the order of the draws is part of the result: adding or moving one changes
 * every later decision for the same seed.
 */
#include "core/line_damage.h"

#include <numeric>

namespace tav::sim {
namespace {

// Indexed by the Damage value, so the order must follow the enumerators.
constexpr std::array<std::string_view, kDamageKinds> kNames = {
    "noise",
    "dropped",
    "flipped",
    "duplicated",
};

// 2^-53: turns the top 53 bits of a random word into a fraction in [0, 1).
constexpr double kUnitFraction = 1.0 / 9007199254740992.0;
// 64 - 53 = 11: drops the low bits, leaving a number that a double holds exactly.
constexpr unsigned kFractionShift = 11;

}  // namespace

std::string_view damageName(Damage damage) {
    return kNames[static_cast<size_t>(damage)];
}

size_t DamageCounts::total() const {
    return std::accumulate(counts.begin(), counts.end(), size_t{0});
}

LineDamager::LineDamager(double rate, uint64_t seed) : rate_(rate), state_(seed) {}

uint64_t LineDamager::next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The small modulo bias is of no account for damage decisions.
uint64_t LineDamager::below(uint64_t bound) {
    return next() % bound;
}

Bytes LineDamager::apply(ByteView bytes) {
    // An inactive damager returns before drawing, so its generator does not advance.
    if (!active()) {
        return Bytes(bytes.begin(), bytes.end());
    }
    Bytes out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const uint8_t byte : bytes) {
        // With a rate of 0.25, a fraction of 0.25 or more leaves the byte intact. The fraction
        // stays below 1, so a rate of 1 damages every byte.
        if (static_cast<double>(next() >> kFractionShift) * kUnitFraction >= rate_) {
            out.push_back(byte);
            continue;
        }
        const auto damage = static_cast<Damage>(below(kDamageKinds));
        counts_.counts[static_cast<size_t>(damage)] += 1;
        switch (damage) {
            case Damage::Noise:
                for (uint64_t n = 1 + below(kNoiseBurstMax); n > 0; --n) {
                    out.push_back(static_cast<uint8_t>(next()));
                }
                out.push_back(byte);
                break;
            case Damage::Dropped:
                break;
            case Damage::Flipped:
                // A non-zero mask: the byte always changes.
                out.push_back(static_cast<uint8_t>(byte ^ (1 + below(0xFF))));
                break;
            case Damage::Duplicated:
                out.push_back(byte);
                out.push_back(byte);
                break;
        }
    }
    return out;
}

}  // namespace tav::sim

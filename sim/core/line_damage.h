// Random damage to the bytes on the line, as a noisy UART or a loose cable
// gives it: noise bytes slipped in, bytes lost, bytes with bits flipped and
// bytes received twice. Seeded and fed byte by byte, so the same seed damages
// the same stream the same way however it is split into pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aux/bytes.h"

namespace tav::sim {

enum class Damage {
    Noise,       // one to kNoiseBurstMax random bytes arrive ahead of the byte
    Dropped,     // the byte is lost
    Flipped,     // the byte arrives with some of its bits inverted
    Duplicated,  // the byte arrives twice
};
inline constexpr size_t kDamageKinds = 4;
inline constexpr size_t kNoiseBurstMax = 4;

// The kinds' names in the dump and in test reports.
std::string_view damageName(Damage damage);

struct DamageCounts {
    std::array<size_t, kDamageKinds> counts{};

    size_t of(Damage damage) const { return counts[static_cast<size_t>(damage)]; }
    size_t total() const;
};

// Chances per byte for each direction; 0 leaves that direction intact.
struct LineDamage {
    double answerRate = 0;   // bytes the adapter puts on the line
    double commandRate = 0;  // bytes the tool sends, as the adapter hears them
    uint64_t seed = 0;
    // The line is clean until the adapter has heard this many commands: the
    // damage can be aimed at the later part of a run.
    size_t fromCommand = 0;
};

// One direction of the line. Each damaged byte gets one kind, each kind as
// likely as the others.
class LineDamager {
  public:
    // rate: the chance, 0 to 1, that a byte is damaged.
    LineDamager(double rate, uint64_t seed);

    Bytes apply(ByteView bytes);
    bool active() const { return rate_ > 0; }
    const DamageCounts& counts() const { return counts_; }

  private:
    uint64_t next();  // SplitMix64: the same numbers on every platform
    uint64_t below(uint64_t bound);

    double rate_;
    uint64_t state_;
    DamageCounts counts_;
};

}  // namespace tav::sim

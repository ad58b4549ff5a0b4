// Everything that shapes one simulated adapter. The defaults make a healthy,
// current adapter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "core/answer_encoder.h"
#include "core/board_record.h"
#include "core/command_history.h"
#include "core/faults.h"
#include "core/line_damage.h"
#include "core/vendor_commands.h"

namespace tav::sim {

// What an update trigger does to the version it concerns, seen after the
// adapter's restart.
enum class AfterRestart {
    Grown,         // the version grows by versionStep
    Unchanged,     // the same version comes back
    Lowered,       // the version drops by versionStep (an older image was installed)
    NeverReturns,  // the adapter stays silent for good
};

struct SimConfig {
    BoardRecord board;
    std::string probeText{kDefaultProbeText};
    int baudrate = 115200;  // the UART speed the adapter starts at
    // Seconds of silence after an update trigger's answer.
    double restartTime = 1.0;
    AfterRestart afterRestart = AfterRestart::Grown;
    uint32_t versionStep = 1;  // how much a version grows or drops
    // Older adapters without a flash window install a written application on
    // the next soft reset. An adapter that reports a window installs on its
    // trigger only, whatever this says.
    bool softResetInstalls = true;
    // Trigger opcodes answered with kVendorRefused (and no restart).
    std::vector<uint16_t> refusedTriggers;
    // Flash writes must lie below this address.
    uint64_t flashSize = 0x100000;
    // How long a partial command may wait for its next byte; none: for ever.
    std::optional<double> stallTimeout = 0.5;
    // Input sent at another speed than the adapter's is noise to it; only the
    // front ends that know the host's speed can tell.
    bool strictLineSpeed = false;
    std::vector<FaultRule> faults;
    FaultValues faultValues;
    std::optional<LinkCut> linkCut;
    LineDamage lineDamage;
    // Commands kept whole, the last ones heard; all of them are counted.
    size_t commandHistory = CommandHistory::kDefaultLimit;
};

}  // namespace tav::sim

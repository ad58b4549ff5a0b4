/*
 * Armed rules are turned into the set of faults for one answer: take collects the matching rules,
 * uses up their counts and removes the spent ones. The name lookups and FaultSet index arrays by
 * the enumerator's value.
 */
#include "core/faults.h"

#include <algorithm>

namespace tav::sim {
namespace {

// Same order as the Fault enumerators, since both lookups convert between position and enumerator.
constexpr std::array<std::string_view, kFaultKinds> kNames = {
    "noise",          "silence",      "wrong-crc", "vendor-status",
    "command-status", "wrong-opcode", "truncated", "complete-status",
};

}  // namespace

std::string_view faultName(Fault fault) {
    return kNames[static_cast<size_t>(fault)];
}

std::optional<Fault> faultByName(std::string_view name) {
    const auto found = std::find(kNames.begin(), kNames.end(), name);
    if (found == kNames.end()) {
        return std::nullopt;
    }
    return static_cast<Fault>(found - kNames.begin());
}

bool needsVendorPart(Fault fault) {
    return fault == Fault::WrongCrc || fault == Fault::VendorStatus;
}

bool FaultSet::empty() const {
    return std::none_of(set_.begin(), set_.end(), [](bool on) { return on; });
}

FaultSet FaultSwitches::take(uint16_t opcode, bool hasVendorPart) {
    FaultSet faults;
    for (FaultRule& rule : rules_) {
        const bool matches = !rule.opcode || *rule.opcode == opcode;
        if (!matches || (needsVendorPart(rule.fault) && !hasVendorPart)) {
            continue;
        }
        faults.add(rule.fault);
        // A negative count is never lowered, so it never reaches zero and the rule stays until
        // clear.
        if (rule.answers > 0) {
            rule.answers -= 1;
        }
    }
    // Erased only after the loop, which still holds references into rules_.
    std::erase_if(rules_, [](const FaultRule& rule) { return rule.answers == 0; });
    return faults;
}

}  // namespace tav::sim

// Turns the answer the adapter means to give into the bytes it puts on the
// line, spoiled by the faults armed for it.
#pragma once

#include <cstdint>
#include <optional>

#include "aux/bytes.h"
#include "core/faults.h"

namespace tav::sim {

struct PlannedAnswer {
    uint16_t opcode = 0;                   // the opcode the Command Complete names
    uint8_t status = 0;                    // Command Complete status byte
    std::optional<uint16_t> vendorStatus;  // none: no vendor part (the HCI Reset completion)
    Bytes data;                            // vendor answer data
};

// What the faults put in place of the real values.
struct FaultValues {
    Bytes noise{0xFF, 0x00, 0x7E};  // none of them an event indicator
    uint16_t vendorStatus = 0x0001;
    uint8_t completeStatus = 0x1F;  // the HCI catch-all error status
};

Bytes encodeAnswer(const PlannedAnswer& answer, const FaultSet& faults, const FaultValues& values);

}  // namespace tav::sim

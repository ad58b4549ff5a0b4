/*
 * Builds the event for a planned answer and spoils it in a fixed order: field faults while it is
 * built, then truncation, then leading noise. Silence overrides them all.
 */
#include "core/answer_encoder.h"

#include "core/hci_wire.h"

namespace tav::sim {
namespace {

// A Command Status event ahead of a later completion carries status 0, "pending".
constexpr uint8_t kCommandPending = 0x00;

Bytes eventFor(const PlannedAnswer& answer, const FaultSet& faults, const FaultValues& values) {
    // Replaces the whole completion, so the opcode, status and CRC faults have no effect beside
    // it.
    if (faults.has(Fault::CommandStatus)) {
        return commandStatusEvent(answer.opcode, kCommandPending);
    }
    const uint16_t opcode =
        faults.has(Fault::WrongOpcode) ? static_cast<uint16_t>(answer.opcode + 1) : answer.opcode;
    const uint8_t status =
        faults.has(Fault::CompleteStatus) ? values.completeStatus : answer.status;
    Bytes returnParameters;
    // Without a vendor part, as for a soft reset, the VendorStatus and WrongCrc faults change
    // nothing.
    if (answer.vendorStatus) {
        const uint16_t vendorStatus =
            faults.has(Fault::VendorStatus) ? values.vendorStatus : *answer.vendorStatus;
        returnParameters =
            vendorReturnParameters(vendorStatus, answer.data, faults.has(Fault::WrongCrc));
    }
    return commandCompleteEvent(opcode, status, returnParameters);
}

}  // namespace

Bytes encodeAnswer(const PlannedAnswer& answer, const FaultSet& faults, const FaultValues& values) {
    if (faults.has(Fault::Silence)) {
        return {};
    }
    Bytes event = eventFor(answer, faults, values);
    // Drops the last byte before noise is added, leaving the length field promising one more.
    if (faults.has(Fault::Truncated)) {
        event.pop_back();
    }
    if (!faults.has(Fault::Noise)) {
        return event;
    }
    Bytes line = values.noise;
    line.insert(line.end(), event.begin(), event.end());
    return line;
}

}  // namespace tav::sim

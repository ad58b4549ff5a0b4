/*
 * Bytes go through push one at a time and a finished command leaves as its return value, so
 * nothing is queued. The state, the partial command and the byte counts carry over between calls.
 * A packet is given up through abandon, by the stall check in push or by reset, and completed
 * through finishIfComplete.
 */
#include "core/command_receiver.h"

#include <utility>

namespace tav::sim {

CommandReceiver::CommandReceiver(std::optional<double> stallTimeout)
    : stallTimeout_(stallTimeout) {}

void CommandReceiver::abandon(ResetReason reason) {
    // Added before partialBytes_ is cleared, or the lost packet would be missing from the total.
    droppedBytes_ += partialBytes_;
    resets_ += 1;
    lastResetReason_ = reason;
    state_ = State::Hunting;
    pending_ = HciCommand{};
    expected_ = 0;
    partialBytes_ = 0;
}

void CommandReceiver::reset() {
    if (state_ != State::Hunting) {
        abandon(ResetReason::Forced);
    }
}

std::optional<HciCommand> CommandReceiver::finishIfComplete() {
    if (pending_.parameters.size() < expected_) {
        return std::nullopt;
    }
    HciCommand done = std::move(pending_);
    pending_ = HciCommand{};
    state_ = State::Hunting;
    partialBytes_ = 0;
    return done;
}

std::optional<HciCommand> CommandReceiver::push(uint8_t byte, double now) {
    // Tested before the byte is used, so a late byte is taken as a possible indicator, not as the
    // rest of the old packet.
    if (state_ != State::Hunting && stallTimeout_ && now - lastByteTime_ > *stallTimeout_) {
        abandon(ResetReason::Stalled);
    }
    lastByteTime_ = now;
    switch (state_) {
        case State::Hunting:
            if (byte == kCommandIndicator) {
                state_ = State::OpcodeLow;
                partialBytes_ = 1;
            } else {
                droppedBytes_ += 1;
            }
            return std::nullopt;
        case State::OpcodeLow:
            pending_.opcode = byte;
            state_ = State::OpcodeHigh;
            break;
        case State::OpcodeHigh:
            pending_.opcode |= static_cast<uint16_t>(byte << 8);
            state_ = State::Length;
            break;
        case State::Length:
            expected_ = byte;
            pending_.parameters.reserve(expected_);
            state_ = State::Parameters;
            partialBytes_ += 1;
            // A zero length completes here: 01 03 0C 00 gives opcode 0x0C03 without parameters.
            return finishIfComplete();
        case State::Parameters:
            pending_.parameters.push_back(byte);
            partialBytes_ += 1;
            return finishIfComplete();
    }
    partialBytes_ += 1;
    return std::nullopt;
}

}  // namespace tav::sim

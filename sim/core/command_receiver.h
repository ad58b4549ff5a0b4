// The adapter's HCI command receiver: an explicit state machine fed one byte
// at a time, so input may arrive in any pieces (a byte at a time, several
// packets in one read, a header split across reads). Bytes ahead of a command
// indicator are dropped; a packet left unfinished for longer than the stall
// timeout is dropped when the next byte arrives, and the receiver starts over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/hci_wire.h"

namespace tav::sim {

class CommandReceiver {
  public:
    enum class State { Hunting, OpcodeLow, OpcodeHigh, Length, Parameters };
    enum class ResetReason { None, Stalled, Forced };

    // stallTimeout: seconds a partial packet may wait for its next byte;
    // none waits for ever.
    explicit CommandReceiver(std::optional<double> stallTimeout = std::nullopt);

    // Takes one byte that arrived at time now (seconds); gives the command
    // that this byte completes.
    std::optional<HciCommand> push(uint8_t byte, double now);
    // Drops any partial packet (a restart of the adapter).
    void reset();

    State state() const { return state_; }
    // Bytes dropped: noise ahead of an indicator and abandoned partial packets.
    size_t droppedBytes() const { return droppedBytes_; }
    size_t resets() const { return resets_; }
    ResetReason lastResetReason() const { return lastResetReason_; }

  private:
    void abandon(ResetReason reason);
    std::optional<HciCommand> finishIfComplete();

    std::optional<double> stallTimeout_;
    State state_ = State::Hunting;
    HciCommand pending_;
    size_t expected_ = 0;
    size_t partialBytes_ = 0;  // bytes of the packet under way, indicator included
    double lastByteTime_ = 0;
    size_t droppedBytes_ = 0;
    size_t resets_ = 0;
    ResetReason lastResetReason_ = ResetReason::None;
};

}  // namespace tav::sim

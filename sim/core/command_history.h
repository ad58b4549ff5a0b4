// The commands the adapter heard, as far as they are kept: the last few whole
// (opcode, parameters and the session each came in), and every one counted
// by opcode. However long the adapter runs, the history holds at most its
// limit of commands and one count per opcode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "aux/bytes.h"

namespace tav::sim {

struct ReceivedCommand {
    uint16_t opcode = 0;
    Bytes parameters;  // as received, the CRC-16 of a vendor command included
    bool operator==(const ReceivedCommand&) const = default;
};

class CommandHistory {
  public:
    static constexpr size_t kDefaultLimit = 4096;

    // Keeps the last limit commands whole; 0 keeps none, counts only.
    explicit CommandHistory(size_t limit = kDefaultLimit) : limit_(limit) {}

    // A command heard in session (from 1).
    void add(ReceivedCommand command, size_t session);

    // The last commands heard, up to the limit, oldest first.
    const std::deque<ReceivedCommand>& kept() const { return kept_; }
    // The session in which kept()[index] arrived.
    size_t sessionOf(size_t index) const { return sessions_[index]; }
    // Commands heard so far, kept whole or not.
    uint64_t total() const { return total_; }
    // The earliest commands heard, no longer kept whole: kept()[i] is the
    // (leftOut() + i)th command heard, from 0.
    uint64_t leftOut() const { return total_ - kept_.size(); }
    // Every command heard, by opcode.
    const std::map<uint16_t, uint64_t>& countsByOpcode() const { return counts_; }
    uint64_t countOf(uint16_t opcode) const;

  private:
    size_t limit_;
    std::deque<ReceivedCommand> kept_;
    std::deque<size_t> sessions_;  // beside kept_
    uint64_t total_ = 0;
    std::map<uint16_t, uint64_t> counts_;
};

}  // namespace tav::sim

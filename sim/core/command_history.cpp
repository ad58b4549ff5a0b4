/*
 * Counts each command, then keeps it whole if the limit allows.
 */
#include "core/command_history.h"

#include <utility>

namespace tav::sim {

void CommandHistory::add(ReceivedCommand command, size_t session) {
    total_ += 1;
    counts_[command.opcode] += 1;
    if (limit_ == 0) {
        return;
    }
    // Both deques drop and gain entries together, so one index fits both. Limit 0 has returned
    // earlier, before pop_front could meet an empty deque.
    if (kept_.size() == limit_) {
        kept_.pop_front();
        sessions_.pop_front();
    }
    kept_.push_back(std::move(command));
    sessions_.push_back(session);
}

uint64_t CommandHistory::countOf(uint16_t opcode) const {
    const auto found = counts_.find(opcode);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace tav::sim

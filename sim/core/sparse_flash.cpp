/*
 * Written bytes are kept in a map from start address to run, and write restores the rule that runs
 * neither overlap nor touch. It extends the run before the address or creates a new one, then lets
 * absorbFollowing merge what comes after. The reading methods rely on that order and separation.
 */
#include "core/sparse_flash.h"

#include <algorithm>
#include <iterator>

namespace tav::sim {

void SparseFlash::write(uint64_t address, ByteView data) {
    // An empty write would otherwise leave a run without bytes in the map.
    if (data.empty()) {
        return;
    }
    // upper_bound finds the first run starting after address, so only the one before it can
    // contain or touch address. A run of 16 bytes at 0x100 ends at 0x110, and a write there
    // continues it.
    auto run = runs_.upper_bound(address);
    const bool touchesPrevious =
        run != runs_.begin() && std::prev(run)->first + std::prev(run)->second.size() >= address;
    if (touchesPrevious) {
        run = std::prev(run);
    } else {
        run = runs_.emplace(address, Bytes{}).first;
    }
    Bytes& bytes = run->second;
    const size_t offset = address - run->first;
    if (bytes.size() < offset + data.size()) {
        bytes.resize(offset + data.size());
    }
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    absorbFollowing(run);
}

void SparseFlash::absorbFollowing(std::map<uint64_t, Bytes>::iterator into) {
    Bytes& bytes = into->second;
    auto next = std::next(into);
    while (next != runs_.end() && next->first <= into->first + bytes.size()) {
        // Taken anew on each pass, because the insertion below may have moved the end.
        const uint64_t end = into->first + bytes.size();
        const uint64_t nextEnd = next->first + next->second.size();
        if (nextEnd > end) {
            // Only the part beyond the new bytes survives.
            const size_t keepFrom = end - next->first;
            bytes.insert(bytes.end(), next->second.begin() + static_cast<std::ptrdiff_t>(keepFrom),
                         next->second.end());
        }
        next = runs_.erase(next);
    }
}

Bytes SparseFlash::read(uint64_t address, size_t size) const {
    Bytes out(size, kErasedByte);
    const uint64_t end = address + size;
    auto run = runs_.upper_bound(address);
    // The run before may reach into the range; if it ends at or before address, the inner loop
    // copies nothing from it.
    if (run != runs_.begin()) {
        run = std::prev(run);
    }
    for (; run != runs_.end() && run->first < end; ++run) {
        const uint64_t from = std::max(address, run->first);
        const uint64_t to = std::min(end, run->first + run->second.size());
        for (uint64_t at = from; at < to; ++at) {
            out[at - address] = run->second[at - run->first];
        }
    }
    return out;
}

std::vector<SparseFlash::Run> SparseFlash::runs() const {
    std::vector<Run> out;
    out.reserve(runs_.size());
    for (const auto& [address, data] : runs_) {
        out.push_back(Run{address, data});
    }
    return out;
}

size_t SparseFlash::storedBytes() const {
    size_t total = 0;
    for (const auto& entry : runs_) {
        total += entry.second.size();
    }
    return total;
}

}  // namespace tav::sim

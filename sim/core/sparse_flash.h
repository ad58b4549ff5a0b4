// The adapter's flash as far as it has been written: contiguous runs of
// bytes, kept apart where nothing was written between them. Bytes never
// written read as erased flash (0xFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "aux/bytes.h"

namespace tav::sim {

inline constexpr uint8_t kErasedByte = 0xFF;

class SparseFlash {
  public:
    struct Run {
        uint64_t address = 0;
        Bytes data;
        bool operator==(const Run&) const = default;
    };

    // Stores data at address; later writes win where they overlap earlier
    // ones. Writes that continue a run extend it in place, so an image
    // written piece by piece costs linear time.
    void write(uint64_t address, ByteView data);
    Bytes read(uint64_t address, size_t size) const;
    // Ascending, non-overlapping, never adjacent.
    std::vector<Run> runs() const;
    size_t storedBytes() const;
    bool empty() const { return runs_.empty(); }

  private:
    // Folds the runs that start at or before end into the run at 'into'.
    void absorbFollowing(std::map<uint64_t, Bytes>::iterator into);

    std::map<uint64_t, Bytes> runs_;  // start address -> bytes
};

}  // namespace tav::sim

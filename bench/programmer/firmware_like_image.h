// The benchmarks' stand-in for a firmware image of the largest size a
// container takes: code-like bytes that compress moderately, the same on
// every run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sign.h"

namespace tav::bench {

inline constexpr size_t LARGEST_IMAGE = (size_t{4} << 20) - 1;

inline Bytes firmwareLikeImage() {
    Bytes image(LARGEST_IMAGE);
    uint32_t state = 12345;
    for (size_t i = 0; i < image.size(); ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>((i % 64 < 40) ? (state >> 24) & 0x0F : i >> 8);
    }
    return image;
}

}  // namespace tav::bench

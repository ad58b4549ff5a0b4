// Byte vectors written as hex text in the tests: "04 0E 04 01 03 0C 00".
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav::test {

// Turns hex text into bytes two digits at a time; spaces may fall anywhere, and a digit left over
// at the end throws instead of being dropped.
inline Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty())
        throw std::invalid_argument("odd hex text");
    return out;
}

// Takes a by value, so the caller's vector stays as it was.
inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tav::test

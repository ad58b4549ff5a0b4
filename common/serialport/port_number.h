// Numbers written inside port names: the index after '#' and the filter
// value after "vidpid:".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tav {

// The base comes from the prefix: 0x/0X hexadecimal, 0o/0O octal, 0b/0B
// binary, otherwise decimal. Accepts a sign, blanks around the number and
// single underscores between digits or right after the prefix; a decimal
// number may begin with 0 only when all its digits are 0. None for anything
// else, the empty text included. Values beyond 64 bits saturate: they are
// numbers, just ones that no port list can match.
std::optional<int64_t> parsePortNumber(std::string_view text);

}  // namespace tav

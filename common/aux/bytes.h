// Byte-order and hex-text helpers shared by every protocol and file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Reads the first n bytes of arr as an unsigned number. With inv set arr[0] is
// the least significant byte. Positions past the end of arr count as zero bytes.
uint64_t tav_costruct_int(ByteView arr, size_t n, bool inv = true);

// Writes the low n bytes of val; least significant first unless bInv is set.
// Negative values give their two's-complement bytes.
Bytes tav_int_toarr(int64_t val, size_t n, bool bInv = false);

// Adds one to the big-endian counter held in the first n bytes of data (which
// must hold at least n bytes); all-0xFF wraps to zero. Returns data.
std::span<uint8_t> tav_multibyte_inc(std::span<uint8_t> data, size_t n = 4);

enum class HexDigits { Upper, Lower };

// Two hex digits per byte, with separator between bytes: "000FA0FF".
std::string hexText(ByteView bytes, HexDigits digits = HexDigits::Upper,
                    std::string_view separator = "");

// " %02X" per byte, format_row bytes per row; each line break is followed by
// column_shift. A buffer of at least one full row starts with a line break
// unless no_ss is set.
std::string splitHexBuff(ByteView buff, size_t format_row = 32, std::string_view column_shift = "",
                         bool no_ss = false);
// The same for a buffer that may be absent (nullptr), which gives "NONE".
std::string splitHexBuff(const ByteView* buff, size_t format_row = 32,
                         std::string_view column_shift = "", bool no_ss = false);

// One DEBUG log record: the label followed directly by splitHexBuff(buff).
void printBuffHex(std::string_view name, ByteView buff);

}  // namespace tav

/*
 * Converts between integers and byte arrays in either byte order, steps a big-endian counter and
 * renders bytes as hex text. The two flags run opposite ways: inv set reads least significant byte
 * first, while bInv set writes most significant byte first, so the defaults of both agree on
 * little-endian.
 */
#include "aux/bytes.h"

#include "log/logging.h"

namespace tav {

uint64_t tav_costruct_int(ByteView arr, size_t n, bool inv) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        value <<= 8;
        // The most significant byte is taken first: {0x34, 0x12} with n = 2 and inv reads 0x12,
        // then 0x34, giving 0x1234. With n above 8 the earliest bytes are shifted out.
        const size_t index = inv ? n - 1 - i : i;
        if (index < arr.size()) {
            value += arr[index];
        }
    }
    return value;
}

Bytes tav_int_toarr(int64_t val, size_t n, bool bInv) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        const auto low = static_cast<uint8_t>(val & 0xFF);
        out[bInv ? n - 1 - i : i] = low;
        val >>= 8;  // arithmetic shift keeps the sign for negative values
    }
    return out;
}

std::span<uint8_t> tav_multibyte_inc(std::span<uint8_t> data, size_t n) {
    for (size_t i = n; i-- > 0;) {
        // Only a byte that wrapped to zero carries into the one before it: 00 00 00 FF becomes 00
        // 00 01 00.
        if (++data[i] != 0) {
            break;
        }
    }
    return data;
}

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

}  // namespace

std::string hexText(ByteView bytes, HexDigits digits, std::string_view separator) {
    const char* const alphabet = digits == HexDigits::Upper ? kUpperDigits : kLowerDigits;
    std::string text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (const uint8_t byte : bytes) {
        if (!text.empty())
            text += separator;
        text += alphabet[byte >> 4];
        text += alphabet[byte & 0x0F];
    }
    return text;
}

std::string splitHexBuff(const ByteView* buff, size_t format_row, std::string_view column_shift,
                         bool no_ss) {
    return buff ? splitHexBuff(*buff, format_row, column_shift, no_ss) : std::string("NONE");
}

std::string splitHexBuff(ByteView buff, size_t format_row, std::string_view column_shift,
                         bool no_ss) {
    const size_t length = buff.size();
    // format_row must not be zero, as it divides here and in the loop.
    const size_t full_rows = length / format_row;

    std::string text;
    text.reserve(length * 3 + (full_rows + 1) * (column_shift.size() + 1));
    const auto line_break = [&] {
        text += '\n';
        text += column_shift;
    };
    // With rows of 32, a buffer of 32 bytes starts on a new line, while 31 bytes stay behind the
    // label.
    if (full_rows > 0 && !no_ss) {
        line_break();
    }
    for (size_t i = 0; i < length; ++i) {
        if (i > 0 && i % format_row == 0) {
            line_break();
        }
        const uint8_t byte = buff[i];
        text += ' ';
        text += kUpperDigits[byte >> 4];
        text += kUpperDigits[byte & 0x0F];
    }
    return text;
}

void printBuffHex(std::string_view name, ByteView buff) {
    // Checked first so that no hex text is built while DEBUG is off.
    if (log::enabled(log::DEBUG)) {
        log::debug(std::string(name) + splitHexBuff(buff));
    }
}

}  // namespace tav

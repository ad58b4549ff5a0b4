/*
 * Turns the text of a number into a signed 64-bit value by narrowing one string view in stages:
 * blanks, then the sign, then the base prefix, then the digits. The sign comes off before the
 * prefix, so "-0x1F" gives -31 while "0x-1F" is refused. Digits are gathered unsigned, and the
 * sign and the signed limits are applied last.
 */
#include "serialport/port_number.h"

#include <limits>

namespace tav {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    // Without this return an all-blank text would pass npos to substr, which throws.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Above every base in use, so the caller's one test against the base refuses foreign
    // characters too.
    return 99;
}

// Strips a 0x/0o/0b prefix, returning the base it names (10 without one).
int takeBase(std::string_view& digits) {
    if (digits.size() >= 2 && digits[0] == '0') {
        switch (digits[1]) {
            case 'x':
            case 'X':
                digits.remove_prefix(2);
                return 16;
            case 'o':
            case 'O':
                digits.remove_prefix(2);
                return 8;
            case 'b':
            case 'B':
                digits.remove_prefix(2);
                return 2;
            default:
                break;
        }
    }
    return 10;
}

// The magnitude of the digits, saturated at 2^63; none when a character is
// no digit of the base or an underscore is misplaced.
std::optional<uint64_t> magnitude(std::string_view digits, int base, bool prefixed) {
    constexpr uint64_t kCap = uint64_t{1} << 63;
    uint64_t value = 0;
    bool any_digit = false;
    bool after_underscore = prefixed;  // "0x_1f" is allowed, "_1" is not
    bool underscore_allowed = prefixed;
    for (const char c : digits) {
        if (c == '_') {
            if (!underscore_allowed)
                return std::nullopt;
            underscore_allowed = false;
            after_underscore = true;
            continue;
        }
        const int digit = digitValue(c);
        if (digit >= base)
            return std::nullopt;
        // The test comes before the multiplication, so the sum can't wrap. Once at the cap the
        // value stays there, as the cap exceeds its own quotient by any base of 2 or more.
        value = value > (kCap - digit) / base ? kCap : value * base + digit;
        any_digit = true;
        underscore_allowed = true;
        after_underscore = false;
    }
    // Refuses "0x" and the empty text, which have no digit, and "1_", which ends in an underscore.
    if (!any_digit || after_underscore)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<int64_t> parsePortNumber(std::string_view text) {
    std::string_view digits = trimBlanks(text);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    const int base = takeBase(digits);
    const auto value = magnitude(digits, base, base != 10);
    if (!value)
        return std::nullopt;
    if (base == 10 && digits[0] == '0' && *value != 0) {
        return std::nullopt;  // "010" would be read as octal elsewhere; refuse it
    }
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (negative) {
        // A magnitude of 2^63 is the minimum itself, but can't be cast and negated, so it takes
        // the saturated branch.
        return *value > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*value);
    }
    return static_cast<int64_t>(std::min(*value, kMax));
}

}  // namespace tav

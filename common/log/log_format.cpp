/*
 * Turns a format such as "%(levelname)-8s %(message)s" into a list of pieces once, then renders
 * each record from that list. compile() splits the text into literals and fields and refuses
 * whatever render() could not carry out, so render() has no error path of its own. Text
 * conversions are padded and cut here, while number conversions are rebuilt as printf formats and
 * given to snprintf. A field's kind in the table links the two halves: it decides which
 * conversions compile() lets through.
 */
#include "log/log_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "aux/local_time.h"

namespace tav::log {
namespace {

enum class Kind { Text, Integer, Real };

struct FieldInfo {
    std::string_view key;
    Kind kind;
};

// Each key here also needs a branch in render(). Without one a text field comes out empty, and a
// number field reaches a number conversion with no value to dereference.
constexpr FieldInfo kFields[] = {
    {"name", Kind::Text},       {"levelno", Kind::Integer},      {"levelname", Kind::Text},
    {"pathname", Kind::Text},   {"filename", Kind::Text},        {"module", Kind::Text},
    {"funcName", Kind::Text},   {"lineno", Kind::Integer},       {"created", Kind::Real},
    {"msecs", Kind::Real},      {"relativeCreated", Kind::Real}, {"thread", Kind::Integer},
    {"threadName", Kind::Text}, {"process", Kind::Integer},      {"processName", Kind::Text},
    {"message", Kind::Text},    {"asctime", Kind::Text},
};

const FieldInfo* findField(std::string_view key) {
    for (const auto& field : kFields) {
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

constexpr std::string_view kFlagChars = "#0- +";
constexpr std::string_view kTextConversions = "sra";
// 'c' counts as a number conversion, so it is refused for text fields.
constexpr std::string_view kIntegerConversions = "diouxXc";
constexpr std::string_view kRealConversions = "eEfFgG";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits at pos, or nothing when there are none. A number past `limit`
// (however many digits) reads as limit + 1, so that the caller can refuse it.
std::optional<int> readNumber(std::string_view text, size_t& pos, int limit) {
    const size_t start = pos;
    long long value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        // Clamping at each step keeps value from overflowing while pos still passes every digit.
        // With limit 100, "9999" goes 9, 99, 101, 101.
        value = std::min<long long>(value * 10 + (text[pos] - '0'), limit + 1LL);
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The shortest text that reads back as the same double, with ".0" on whole
// numbers, as a float's str() reads.
std::string realText(double value) {
    char buffer[64];
#if defined(__cpp_lib_to_chars)
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
#else
    // Emscripten's libc++ has no to_chars for doubles: the fewest digits
    // that read back as the same value.
    std::string text;
    // 17 significant digits are enough for any double to read back the same. NaN equals nothing,
    // so it runs through all the rounds and keeps its text.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        text = buffer;
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
#endif
    // 5 becomes "5.0", while 1e+30 stays as it is. The 'n' is there for "inf" and "nan", which
    // take no ".0".
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Width counts bytes and is a minimum: longer text is not cut. Of the flags '-' alone matters
// here, so "INFO" at width 8 gets four blanks in front, or behind with '-'. A '0' flag still pads
// with blanks.
std::string pad(std::string text, const std::string& flags, std::optional<int> width) {
    if (width && static_cast<int>(text.size()) < *width) {
        const std::string fill(*width - text.size(), ' ');
        text = flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
    return text;
}

// The type of value must match the conversion in printf_format, as snprintf cannot check it:
// double for the real ones, long long after "ll", int for 'c'.
std::string printfText(const std::string& printf_format, auto value) {
    char buffer[128];
    const int length = std::snprintf(buffer, sizeof buffer, printf_format.c_str(), value);
    if (length < 0) {
        return {};
    }
    // snprintf returns the full length without the terminator, so at most 127 characters fit the
    // buffer. Longer text is formatted again into a string of the exact size.
    if (static_cast<size_t>(length) < sizeof buffer) {
        return std::string(buffer, length);
    }
    std::string text(length + 1, '\0');
    std::snprintf(text.data(), text.size(), printf_format.c_str(), value);
    text.resize(length);
    return text;
}

}  // namespace

// Reads the format from left to right, collecting plain characters in literal until a field
// begins. At the first mistake it returns nothing and, if error is not null, stores the reason
// there.
std::optional<LogFormat> LogFormat::compile(std::string_view format, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<LogFormat> {
        if (error) {
            *error = std::move(why);
        }
        return std::nullopt;
    };
    LogFormat compiled;
    std::string literal;
    size_t pos = 0;
    while (pos < format.size()) {
        const char c = format[pos++];
        if (c != '%') {
            literal += c;
            continue;
        }
        if (pos < format.size() && format[pos] == '%') {
            literal += '%';
            ++pos;
            continue;
        }
        // Also catches a lone '%' as the last character.
        if (pos >= format.size() || format[pos] != '(') {
            return fail("a '%' must start a %(field) or be doubled");
        }
        const size_t close = format.find(')', pos);
        if (close == std::string_view::npos) {
            return fail("unclosed %( in the format");
        }
        Field field;
        field.key = std::string(format.substr(pos + 1, close - pos - 1));
        const FieldInfo* info = findField(field.key);
        if (!info) {
            return fail("unknown field '" + field.key + "'");
        }
        pos = close + 1;
        // Flags are read before the width, so in "%(lineno)05d" the 0 becomes a flag and the width
        // is 5.
        while (pos < format.size() && kFlagChars.find(format[pos]) != std::string_view::npos) {
            field.flags += format[pos++];
        }
        field.width = readNumber(format, pos, LogFormat::MAX_FIELD_SIZE);
        if (pos < format.size() && format[pos] == '.') {
            ++pos;
            // A '.' without digits means precision 0, as in printf.
            field.precision = readNumber(format, pos, LogFormat::MAX_FIELD_SIZE).value_or(0);
        }
        // readNumber returns one more than the limit for anything larger, so this check catches
        // numbers of any length.
        if (field.width.value_or(0) > LogFormat::MAX_FIELD_SIZE ||
            field.precision.value_or(0) > LogFormat::MAX_FIELD_SIZE) {
            return fail("field '" + field.key + "' asks for a width or precision past " +
                        std::to_string(LogFormat::MAX_FIELD_SIZE));
        }
        if (pos >= format.size()) {
            return fail("field '" + field.key + "' has no conversion type");
        }
        field.conversion = format[pos++];
        const bool text_conversion =
            kTextConversions.find(field.conversion) != std::string_view::npos;
        const bool number_conversion =
            kIntegerConversions.find(field.conversion) != std::string_view::npos ||
            kRealConversions.find(field.conversion) != std::string_view::npos;
        if (!text_conversion && !number_conversion) {
            return fail(std::string("unsupported conversion '") + field.conversion + "'");
        }
        // The reverse is allowed: "%(lineno)s" prints the number as text. Refusing "%(message)d"
        // here is what lets render() count on a numeric value for number conversions.
        if (number_conversion && info->kind == Kind::Text) {
            return fail("field '" + field.key + "' is text and cannot take a number conversion");
        }
        // The text before a field must go in ahead of it, since render() follows the order of the
        // pieces. The clear() is needed because a moved-from string has no specified content.
        if (!literal.empty()) {
            compiled.pieces_.emplace_back(std::move(literal));
            literal.clear();
        }
        compiled.uses_asctime_ = compiled.uses_asctime_ || field.key == "asctime";
        compiled.pieces_.emplace_back(std::move(field));
    }
    if (!literal.empty()) {
        compiled.pieces_.emplace_back(std::move(literal));
    }
    return compiled;
}

std::string formatAsctime(double created) {
    const auto seconds = static_cast<std::time_t>(created);
    std::tm local{};
    toLocalTime(seconds, local);
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    // Truncated, not rounded: a fraction of 0.9996 gives 999, where rounding would give 1000 and a
    // fourth digit.
    const int millis = static_cast<int>((created - static_cast<double>(seconds)) * 1000);
    char tail[16];
    std::snprintf(tail, sizeof tail, ",%03d", millis);
    return std::string(buffer, length) + tail;
}

std::string LogFormat::render(const Record& record) const {
    // Converted once per record, however often the format names it, and not at all when it
    // doesn't.
    const std::string asctime = uses_asctime_ ? formatAsctime(record.created) : std::string();
    std::string line;
    for (const Piece& piece : pieces_) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            line += *text;
            continue;
        }
        const Field& field = std::get<Field>(piece);
        // One of these three is filled per field. Both optionals left empty means the field is
        // text.
        std::string textValue;
        std::optional<int64_t> integerValue;
        std::optional<double> realValue;
        const std::string& key = field.key;
        if (key == "name")
            textValue = record.name;
        else if (key == "levelname")
            textValue = record.levelname;
        else if (key == "pathname")
            textValue = record.pathname;
        else if (key == "filename")
            textValue = record.filename;
        else if (key == "module")
            textValue = record.module;
        else if (key == "funcName")
            textValue = record.funcName;
        else if (key == "threadName")
            textValue = record.threadName;
        else if (key == "processName")
            textValue = record.processName;
        else if (key == "message")
            textValue = record.message;
        else if (key == "asctime")
            textValue = asctime;
        else if (key == "levelno")
            integerValue = record.levelno;
        else if (key == "lineno")
            integerValue = record.lineno;
        else if (key == "thread")
            integerValue = record.thread;
        else if (key == "process")
            integerValue = record.process;
        else if (key == "created")
            realValue = record.created;
        else if (key == "msecs")
            realValue = record.msecs;
        else if (key == "relativeCreated")
            realValue = record.relativeCreated;

        if (kTextConversions.find(field.conversion) != std::string_view::npos) {
            std::string text = integerValue ? std::to_string(*integerValue)
                               : realValue  ? realText(*realValue)
                                            : textValue;
            // 'r' and 'a' both just add quotes, with no escaping inside.
            if (field.conversion != 's') {
                text = "'" + text + "'";
            }
            // Cuts after quoting, so the quotes count: root with ".3r" gives 'ro without a closing
            // quote. Padding comes later and applies to the cut text.
            if (field.precision && static_cast<size_t>(*field.precision) < text.size()) {
                text.resize(*field.precision);
            }
            line += pad(std::move(text), field.flags, field.width);
            continue;
        }
        // Rebuilt from the parsed parts instead of copied from the user's format. "%(lineno)05d"
        // becomes "%05lld", which prints 42 as 00042.
        std::string printf_format = "%" + field.flags;
        if (field.width)
            printf_format += std::to_string(*field.width);
        if (field.precision)
            printf_format += "." + std::to_string(*field.precision);
        if (kRealConversions.find(field.conversion) != std::string_view::npos) {
            printf_format += field.conversion;
            const double value = realValue ? *realValue : static_cast<double>(*integerValue);
            line += printfText(printf_format, value);
        } else {
            printf_format +=
                field.conversion == 'c' ? std::string("c") : std::string("ll") + field.conversion;
            // Real fields lose their fraction under an integer conversion: msecs 7.9 with "03d"
            // prints 007.
            const auto value = integerValue ? *integerValue : static_cast<int64_t>(*realValue);
            if (field.conversion == 'c') {
                line += printfText(printf_format, static_cast<int>(value));
            } else {
                line += printfText(printf_format, static_cast<long long>(value));
            }
        }
    }
    return line;
}

}  // namespace tav::log

#include "serialport/com_port_name.h"

#include <algorithm>
#include <cctype>

namespace tav {
namespace {

// The namespace prefix of Win32 device paths.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Far above any port number Windows hands out; keeps the arithmetic small.
constexpr unsigned kLargestComNumber = 99999;

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "\\.\" with either kind of slash, as Windows reads it.
bool startsWithDevicePrefix(std::string_view text) {
    return text.size() >= kDevicePrefix.size() && isSeparator(text[0]) && isSeparator(text[1]) &&
           text[2] == '.' && isSeparator(text[3]);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if (std::toupper(a) != std::toupper(b))
            return false;
    }
    return true;
}

std::optional<unsigned> decimalWithoutLeadingZero(std::string_view digits) {
    if (digits.empty() || digits.front() == '0')
        return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > kLargestComNumber)
            return std::nullopt;
    }
    return value;
}

// A name with its blanks, its device prefix and its colon taken off.
struct WrittenName {
    std::string_view bare;
    bool devicePrefix = false;
};

WrittenName parse(std::string_view name) {
    WrittenName written{trimmed(name)};
    if (startsWithDevicePrefix(written.bare)) {
        written.devicePrefix = true;
        written.bare.remove_prefix(kDevicePrefix.size());
    }
    // Windows drops dots, blanks and a colon at a name's end as it opens
    // it: "\\.\COM5." opens COM5, and must lock it too.
    while (!written.bare.empty() && (written.bare.back() == ':' || written.bare.back() == '.' ||
                                     isBlank(written.bare.back())))
        written.bare.remove_suffix(1);
    return written;
}

std::optional<unsigned> numberOfBareName(std::string_view bare) {
    if (!startsWithNoCase(bare, "COM"))
        return std::nullopt;
    return decimalWithoutLeadingZero(bare.substr(3));
}

// A device name after "\\.\": one path element, nothing Windows would read
// as a folder, a stream or a wildcard.
bool isDeviceName(std::string_view bare) {
    return !bare.empty() && std::none_of(bare.begin(), bare.end(), [](char c) {
        return isSeparator(c) || isBlank(c) || c == ':' || c == '*' || c == '?' ||
               static_cast<unsigned char>(c) < 0x20;
    });
}

}  // namespace

std::optional<unsigned> comPortNumber(std::string_view name) {
    return numberOfBareName(parse(name).bare);
}

std::optional<std::string> canonicalPortName(std::string_view name) {
    const WrittenName written = parse(name);
    if (const auto number = numberOfBareName(written.bare))
        return "COM" + std::to_string(*number);
    if (written.devicePrefix && isDeviceName(written.bare))
        return std::string(kDevicePrefix) + std::string(written.bare);
    return std::nullopt;
}

std::string comPortDisplayName(std::string_view name) {
    if (const auto number = comPortNumber(name))
        return "COM" + std::to_string(*number);
    return std::string(name);
}

std::string comDevicePath(std::string_view name) {
    if (const auto number = comPortNumber(name))
        return std::string(kDevicePrefix) + "COM" + std::to_string(*number);
    return std::string(name);
}

}  // namespace tav

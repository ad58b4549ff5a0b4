#include "serialport/com_port_name.h"

#include <cctype>

namespace tav {
namespace {

// The namespace prefix of Win32 device paths.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Far above any port number Windows hands out; keeps the arithmetic small.
constexpr unsigned kLargestComNumber = 99999;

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

}  // namespace

std::optional<unsigned> comPortNumber(std::string_view name) {
    if (name.starts_with(kDevicePrefix))
        name.remove_prefix(kDevicePrefix.size());
    if (name.ends_with(':'))
        name.remove_suffix(1);
    if (!startsWithNoCase(name, "COM"))
        return std::nullopt;
    return decimalWithoutLeadingZero(name.substr(3));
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

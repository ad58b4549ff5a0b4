/*
 * Reads USB ids out of Windows device id texts and shapes the result into a port list entry.
 * parseDeviceId is the core: it splits an id at its backslashes, has the middle part read as
 * tokens, and decides whether the id carries a serial. usbIdentityOf runs it over a port's ids to
 * settle on one identity, which comPortEntry then writes out. The helpers pass views into the
 * caller's text, and strings are copied only when they enter a result.
 */
#include "serialport/setupapi_ids.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace tav {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Gives at least one part, even for empty text, and keeps empty parts, so positions in the result
// can be relied on. The views are valid only as long as the text behind them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// The length must match exactly: with a count of 4, "10C" and "10C40" both give none. Four digits
// also guarantee that a vendor or product id fits 16 bits when parseDeviceId narrows it.
std::optional<unsigned> hexDigits(std::string_view text, size_t count) {
    if (text.size() != count)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isxdigit(u))
            return std::nullopt;
        // Setting bit 0x20 folds a letter to lower case, so 'C' and 'c' both give 12. "10C4"
        // builds up as 1, 16, 268, 4292.
        value =
            value * 16 + static_cast<unsigned>(std::isdigit(u) ? u - '0' : (u | 0x20) - 'a' + 10);
    }
    return value;
}

// The value of a "KEY_value" token of a device id, e.g. VID_10C4; any case.
std::optional<std::string_view> tokenValue(std::string_view token, std::string_view key) {
    // The size test rejects a key with no value, such as "VID_", and keeps the index of the
    // underscore in range. Only the token is folded, so the key must be given in upper case.
    if (token.size() <= key.size() + 1 || upper(token.substr(0, key.size())) != key ||
        token[key.size()] != '_')
        return std::nullopt;
    return token.substr(key.size() + 1);
}

struct DeviceTokens {
    std::optional<unsigned> vid, pid, interfaceNumber;
    // FTDI's bus writes VID_x+PID_y+SERIAL: the token after the ids.
    std::optional<std::string> plusSerial;
};

DeviceTokens readTokens(std::string_view devicePart) {
    DeviceTokens found;
    // The separator follows the text, not the enumerator: FTDIBUS\COMPORT&VID_0403&PID_6001 has no
    // '+', so it is cut at '&' and its COMPORT token is passed over.
    const bool ftdiStyle = devicePart.find('+') != std::string_view::npos;
    const auto tokens = split(devicePart, ftdiStyle ? '+' : '&');
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (const auto v = tokenValue(tokens[i], "VID"))
            found.vid = hexDigits(*v, 4);
        else if (const auto p = tokenValue(tokens[i], "PID"))
            found.pid = hexDigits(*p, 4);
        else if (const auto mi = tokenValue(tokens[i], "MI"))
            found.interfaceNumber = hexDigits(*mi, 2);
        else if (ftdiStyle && i == 2 && !tokens[i].empty())
            found.plusSerial = std::string(tokens[i]);
    }
    return found;
}

// Windows makes up an instance part with '&' in it (from the hub and port)
// when the device reports no serial number.
bool isGeneratedInstance(std::string_view instance) {
    return instance.empty() || instance.find('&') != std::string_view::npos;
}

}  // namespace

std::optional<UsbDeviceId> parseDeviceId(std::string_view id) {
    const auto parts = split(id, '\\');
    // Hardware ids have two parts and instance ids three.
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty())
        return std::nullopt;
    const DeviceTokens tokens = readTokens(parts[1]);
    if (!tokens.vid || !tokens.pid)
        return std::nullopt;
    UsbDeviceId parsed;
    parsed.vid = static_cast<uint16_t>(*tokens.vid);
    parsed.pid = static_cast<uint16_t>(*tokens.pid);
    parsed.interfaceNumber = tokens.interfaceNumber;
    parsed.usbDevice = upper(parts[0]) == "USB" && !tokens.interfaceNumber;
    // The token after the ids takes precedence. In FTDIBUS\VID_0403+PID_6001+A12345BA\0000 the
    // serial is A12345BA, and the final 0000 is never considered because the enumerator isn't USB.
    if (tokens.plusSerial) {
        parsed.serial = tokens.plusSerial;
    } else if (parsed.usbDevice && parts.size() == 3 && !isGeneratedInstance(parts[2])) {
        parsed.serial = std::string(parts[2]);
    }
    return parsed;
}

std::vector<std::string> splitMultiSz(std::string_view value) {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < value.size()) {
        // Taking the smaller of the two keeps a last string that has no terminator. "A\0B\0\0"
        // yields A and B, then stops where end equals start.
        const size_t end = std::min(value.find('\0', start), value.size());
        if (end == start)
            break;  // the empty string that ends the list
        strings.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

std::optional<UsbIdentity> usbIdentityOf(const std::vector<std::string>& instanceIds,
                                         const std::vector<std::string>& hardwareIds) {
    std::optional<UsbDeviceId> own =
        instanceIds.empty() ? std::nullopt : parseDeviceId(instanceIds[0]);
    std::optional<UsbDeviceId> ids = own;
    // Both loops run only while no ids are found, which gives the order of preference. The second
    // starts at 1 because entry 0 was already tried.
    for (size_t i = 0; !ids && i < hardwareIds.size(); ++i)
        ids = parseDeviceId(hardwareIds[i]);
    for (size_t i = 1; !ids && i < instanceIds.size(); ++i)
        ids = parseDeviceId(instanceIds[i]);
    if (!ids)
        return std::nullopt;

    UsbIdentity identity{ids->vid, ids->pid, std::nullopt};
    for (const std::string& instanceId : instanceIds) {
        const auto node = parseDeviceId(instanceId);
        // Matching both ids keeps a hub further up from lending its serial. An FTDI port with
        // A12345BA in its own id gets A12345B from its USB parent. The first match ends the search
        // even when it has no serial.
        if (node && node->usbDevice && node->vid == identity.vid && node->pid == identity.pid) {
            identity.serial = node->serial;
            return identity;
        }
    }
    if (own)
        identity.serial = own->serial;
    return identity;
}

std::string descriptionWithoutPortName(std::string_view friendlyName, std::string_view portName) {
    const std::string suffix = " (" + std::string(portName) + ")";
    // The strict size comparison keeps a name that consists of nothing but the suffix, so the
    // result isn't emptied. Case is ignored: "Bridge (com3)" with port COM3 becomes "Bridge".
    if (!portName.empty() && friendlyName.size() > suffix.size() &&
        upper(friendlyName.substr(friendlyName.size() - suffix.size())) == upper(suffix))
        friendlyName.remove_suffix(suffix.size());
    return std::string(friendlyName);
}

PortEntry comPortEntry(const std::string& name, const std::optional<UsbIdentity>& identity,
                       const std::string& description) {
    PortEntry entry = PortEntry::object();
    entry["vid"] = identity ? identity->vid : 0;
    entry["pid"] = identity ? identity->pid : 0;
    // The identity is tested first because the next branch dereferences it.
    if (!identity)
        entry["uuid"] = "-";
    else if (identity->serial)
        entry["uuid"] = *identity->serial;
    else
        entry["uuid"] = nullptr;
    entry["name"] = name;
    entry["description"] = identity ? description : "";
    return entry;
}

}  // namespace tav

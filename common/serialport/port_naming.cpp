/*
 * Turns a port name as typed into a device name and a host, matching aliases against entries
 * fetched through a PortSource. resolvePortName splits off the host, portNameFromAlias reads the
 * alias and its index, and portList fetches the entries. The entry readers check key and type
 * before use, because a host's entries arrive unchecked. Names are sorted before one is picked, so
 * an index does not depend on the order of enumeration. The Port methods at the end forward to the
 * free functions with the default source.
 */
#include "serialport/port_naming.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "aux/exceptions.h"
#include "log/logging.h"
#include "serialport/port.h"
#include "serialport/port_number.h"

namespace tav {
namespace {

constexpr std::string_view kVidPidPrefix = "vidpid:";
constexpr std::string_view kUuidPrefix = "uuid:";
constexpr std::string_view kHexPrefix = "0x";

// Changes A to Z only, whatever the locale, so the bytes of other UTF-8 characters stay intact.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lower;
}

// Parses either number of an alias, the index or the vid/pid value; name is the whole alias and
// serves only the error text.
int64_t numberInName(std::string_view number, std::string_view name) {
    const auto value = parsePortNumber(number);
    if (!value) {
        throw std::invalid_argument("invalid number '" + std::string(number) + "' in port name '" +
                                    std::string(name) + "'");
    }
    return *value;
}

// std::string's ordering compares characters as unsigned codes, so UTF-8
// names sort by code point.
std::vector<std::string> sortedNames(const PortList& entries) {
    std::vector<std::string> names;
    for (const PortEntry& entry : entries) {
        if (auto name = entryName(entry))
            names.push_back(std::move(*name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Index 0 is the first name, -1 the last; none past either end.
std::optional<std::string> nameAt(const std::vector<std::string>& names, int64_t index) {
    // Signed, so that it can be negated and compared with a negative index.
    const auto count = static_cast<int64_t>(names.size());
    if (index < 0) {
        // With three names, -1 becomes 2 and -3 becomes 0, while -4 becomes 3, which the next
        // check rejects. An empty list rejects every index the same way.
        index = index < -count ? count : count + index;
    }
    if (index >= count) {
        return std::nullopt;
    }
    return names[static_cast<size_t>(index)];
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> entryName(const PortEntry& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string())
        return std::nullopt;
    return name->get<std::string>();
}

std::optional<int64_t> entryVidPid(const PortEntry& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto vid = entry.find("vid");
    const auto pid = entry.find("pid");
    if (vid == entry.end() || pid == entry.end() || !vid->is_number_integer() ||
        !pid->is_number_integer()) {
        return std::nullopt;
    }
    // Vid 1027 and pid 24577 give 1027 * 65536 + 24577 = 67330049, the value a "vidpid:" alias has
    // to carry.
    return vidPidFilter(vid->get<int64_t>(), pid->get<int64_t>());
}

std::optional<std::string> entryUuidKey(const PortEntry& entry) {
    if (!entry.is_object())
        return std::nullopt;
    const auto uuid = entry.find("uuid");
    if (uuid == entry.end())
        return std::nullopt;
    if (uuid->is_string())
        return lowerAscii(uuid->get<std::string>());
    // A negative number has no key. The number 255 becomes "ff", which "uuid:0xFF" matches once
    // its prefix is stripped and its case lowered.
    if (uuid->is_number_unsigned() || (uuid->is_number_integer() && uuid->get<int64_t>() >= 0)) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llx",
                      static_cast<unsigned long long>(uuid->get<uint64_t>()));
        return std::string(digits);
    }
    return std::nullopt;
}

PortList portList(const std::optional<std::string>& host, std::optional<int64_t> vidpid_filter,
                  PortSource& source) {
    PortList entries;
    if (!host) {
        entries = source.localPorts();
    } else if (auto info = source.hostPorts(*host); info && info->is_array()) {
        // Moved, not copied: a copy of a JSON value recurses once per level.
        entries.assign(std::make_move_iterator(info->begin()),
                       std::make_move_iterator(info->end()));
    }
    if (vidpid_filter) {
        // An entry without readable ids yields none, which never equals a set filter, so it is
        // dropped too.
        std::erase_if(entries,
                      [&](const PortEntry& entry) { return entryVidPid(entry) != vidpid_filter; });
    }
    return entries;
}

std::optional<std::string> portNameFromAlias(std::string_view alias,
                                             const std::optional<std::string>& host,
                                             PortSource& source) {
    // Without '#' the index stays 0, which picks the lowest sorting match.
    int64_t index = 0;
    std::string_view name = alias;
    if (const size_t hash = alias.find('#'); hash != std::string_view::npos) {
        // Parsed before the kind of name is known, so a plain device name with a malformed index
        // throws as well; a valid index on a plain name has no effect.
        index = numberInName(alias.substr(hash + 1), alias);
        name = alias.substr(0, hash);
    }
    if (name.starts_with(kVidPidPrefix)) {
        const int64_t filter = numberInName(name.substr(kVidPidPrefix.size()), alias);
        return nameAt(sortedNames(portList(host, filter, source)), index);
    }
    if (name.starts_with(kUuidPrefix)) {
        // Lowered before the call because portListByUUID strips only a lower-case "0x"; this way
        // "uuid:0XAB" finds the same ports as "uuid:ab".
        const std::string uuid = lowerAscii(name.substr(kUuidPrefix.size()));
        return nameAt(portListByUUID(uuid, host, source), index);
    }
    return std::string(name);
}

std::vector<std::string> portListByUUID(std::string_view uuid,
                                        const std::optional<std::string>& host,
                                        PortSource& source) {
    if (uuid.starts_with(kHexPrefix)) {
        uuid.remove_prefix(kHexPrefix.size());
    }
    const std::string wanted = lowerAscii(uuid);
    std::vector<std::string> names;
    for (const PortEntry& entry : portList(host, std::nullopt, source)) {
        // An entry without a usable serial number has no key and so matches no text, not even an
        // empty one.
        if (entryUuidKey(entry) == wanted) {
            if (auto name = entryName(entry))
                names.push_back(std::move(*name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> _portNameByUUID(std::string_view pn_or_uuid,
                                           const std::optional<std::string>& host,
                                           PortSource& source) {
    // Only the "0x" prefix marks a serial number; other text returns without asking the source.
    if (!pn_or_uuid.starts_with(kHexPrefix)) {
        return std::string(pn_or_uuid);
    }
    auto names = portListByUUID(pn_or_uuid, host, source);
    if (names.empty())
        return std::nullopt;
    // The list is sorted, so its front is the lowest name.
    return std::move(names.front());
}

std::optional<std::string> portByUUID(std::string_view uuid, const std::optional<std::string>& host,
                                      PortSource& source) {
    // "0X" counts as the prefix too, as it does in a "uuid:" alias.
    const std::string lookup = lowerAscii(uuid.substr(0, 2)) == kHexPrefix
                                   ? "0x" + std::string(uuid.substr(2))
                                   : "0x" + std::string(uuid);
    // The forced prefix makes the call search: "1A2B" goes in as "0x1A2B", where the bare text
    // would come straight back as a device name.
    return _portNameByUUID(lookup, host, source);
}

std::pair<std::optional<std::string>, std::optional<std::string>> resolvePortName(
    std::string_view portname, PortSource& source) {
    std::optional<std::string> host;
    std::string_view device = portname;
    if (const size_t at = portname.find('@'); at != std::string_view::npos) {
        device = portname.substr(0, at);
        const std::string_view rest = portname.substr(at + 1);
        // "dev@box@x" gives the host "box". "dev@" gives an empty host, which is still a host and
        // not the local machine.
        host = std::string(rest.substr(0, rest.find('@')));
    }
    // The alias is resolved against the lists of the host just split off, so the split has to come
    // first.
    return {portNameFromAlias(device, host, source), host};
}

std::optional<PortEntry> portMetadata(std::string_view porturl, PortSource& source) {
    // A blank name gives none quietly, with no lookup and no log line.
    if (isBlank(porturl)) {
        return std::nullopt;
    }
    try {
        const auto [device, host] = resolvePortName(porturl, source);
        if (!device) {
            return std::nullopt;
        }
        // This fetches the list anew even if resolving an alias already did, so a port that
        // vanished in between gives none. The list is a temporary that lives as long as the loop,
        // which lets the match be moved out.
        for (PortEntry& entry : portList(host, std::nullopt, source)) {
            if (entryName(entry) == device)
                return std::move(entry);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        log::error("Port.portMetadata exception for port:" + std::string(porturl) +
                   " Trace:" + failureText(e));
        return std::nullopt;
    }
}

}  // namespace tav

// Port's static naming operations: the same lookups on the system's lists.
namespace tav {

// The tav:: qualifier matters in all these methods: inside Port the bare name would find the
// method itself and recurse.
PortList Port::portList(const std::optional<std::string>& host,
                        std::optional<int64_t> vidpid_filter) {
    return tav::portList(host, vidpid_filter);
}

std::optional<std::string> Port::portNameFromAlias(std::string_view alias,
                                                   const std::optional<std::string>& host) {
    return tav::portNameFromAlias(alias, host);
}

std::vector<std::string> Port::portListByUUID(std::string_view uuid,
                                              const std::optional<std::string>& host) {
    return tav::portListByUUID(uuid, host);
}

std::optional<std::string> Port::_portNameByUUID(std::string_view pn_or_uuid,
                                                 const std::optional<std::string>& host) {
    return tav::_portNameByUUID(pn_or_uuid, host);
}

std::optional<std::string> Port::portByUUID(std::string_view uuid,
                                            const std::optional<std::string>& host) {
    return tav::portByUUID(uuid, host);
}

std::optional<PortEntry> Port::portMetadata(std::string_view porturl) {
    return tav::portMetadata(porturl);
}

}  // namespace tav

// Port names and discovery: plain device names, "vidpid:" and "uuid:"
// aliases with a '#' index, and the port lists (of this machine, or of a
// remote serial-port service) that aliases resolve against. Every lookup asks
// the system or the host afresh; nothing is cached.
//
// A port entry is a JSON object with the keys vid, pid, uuid, name and
// description, in that order. uuid is the USB serial number; "-" for a port
// without a USB identity (vid and pid are then 0), null for a USB port that
// reports none. Entries from a host are kept exactly as it sent them: a
// remote uuid may be a number, and further keys pass through. Only the
// forward declaration of the JSON type is pulled in here, to keep port.h
// light; code that handles entries includes <nlohmann/json.hpp>.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

using PortEntry = nlohmann::ordered_json;
using PortList = std::vector<PortEntry>;

// Where port lists come from; tests supply their own.
class PortSource {
  public:
    virtual ~PortSource() = default;
    // This machine's serial ports, in the order the system enumerates them.
    virtual PortList localPorts() = 0;
    // The "info" value of the host's answer (normally a list of entries);
    // none when the host gave no proper answer.
    virtual std::optional<nlohmann::ordered_json> hostPorts(const std::string& host) = 0;
};

// libserialport's enumeration and the host information exchange.
PortSource& systemPortSource();

// The filter value of a vid/pid pair: vid in the upper 16 bits.
constexpr int64_t vidPidFilter(int64_t vid, int64_t pid) {
    return vid * 65536 + pid;
}

// The ports of this machine (no host) or of the host, keeping only those
// whose vid/pid equals the filter when there is one. An unreachable host
// gives an empty list.
PortList portList(const std::optional<std::string>& host = std::nullopt,
                  std::optional<int64_t> vidpid_filter = std::nullopt,
                  PortSource& source = systemPortSource());

// The device name an alias stands for; the text itself, cut before any '#',
// when it is no alias; none when an alias matches no port. Throws
// std::invalid_argument when the index after '#' or the number after
// "vidpid:" is not a number.
std::optional<std::string> portNameFromAlias(std::string_view alias,
                                             const std::optional<std::string>& host = std::nullopt,
                                             PortSource& source = systemPortSource());

// The names of all ports whose serial number equals uuid (an optional "0x"
// in front, any case), sorted by character codes.
std::vector<std::string> portListByUUID(std::string_view uuid,
                                        const std::optional<std::string>& host = std::nullopt,
                                        PortSource& source = systemPortSource());

// For a text beginning with "0x": the first name of portListByUUID or none;
// any other text comes back unchanged.
std::optional<std::string> _portNameByUUID(std::string_view pn_or_uuid,
                                           const std::optional<std::string>& host = std::nullopt,
                                           PortSource& source = systemPortSource());

// The lowest sorting name of a port with that serial number, or none.
std::optional<std::string> portByUUID(std::string_view uuid,
                                      const std::optional<std::string>& host = std::nullopt,
                                      PortSource& source = systemPortSource());

// "device[@host[@...]]" split at '@' with the device part resolved: the
// device name (none when an alias matched nothing) and the host (none for a
// local name). Throws std::invalid_argument as portNameFromAlias does.
std::pair<std::optional<std::string>, std::optional<std::string>> resolvePortName(
    std::string_view portname, PortSource& source = systemPortSource());

// The entry of the port that a full port name stands for, or none. Never
// throws: a bad name is logged and gives none.
std::optional<PortEntry> portMetadata(std::string_view porturl,
                                      PortSource& source = systemPortSource());

// Reading entries whatever a host put in them: absent when the key is
// missing or of another type.
std::optional<std::string> entryName(const PortEntry& entry);
std::optional<int64_t> entryVidPid(const PortEntry& entry);
// The serial number as compared by lookups: a text in lower case, or a
// number as lower-case hexadecimal digits without prefix.
std::optional<std::string> entryUuidKey(const PortEntry& entry);

}  // namespace tav

/*
 * Turns port entries into JSON objects and joins them into lines. portJsonLines drives the work:
 * it takes entries from the local source or, through hostPorts, from each named host, and passes
 * them one by one to portObject. Remote answers are data of unknown shape, so types are checked
 * before values are used, and an unusable field becomes null instead of ending the run.
 */
#include "port_json.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "aux/json_output.h"

namespace tav {
namespace {

// A port without a USB identity says so with a serial of "-" and zero ids.
constexpr std::string_view kNoUsbIdentity = "-";

Json textOrNull(const PortEntry& entry, const char* key) {
    const auto value = entry.find(key);
    if (value == entry.end() || !value->is_string())
        return nullptr;
    return *value;
}

// Without a USB identity the ids are zero placeholders, so they are reported as null and not as 0.
Json usbIdOrNull(const PortEntry& entry, const char* key) {
    const auto value = entry.find(key);
    if (!hasUsbIdentity(entry) || value == entry.end() || !value->is_number_integer())
        return nullptr;
    return *value;
}

Json serialOrNull(const PortEntry& entry) {
    if (!hasUsbIdentity(entry))
        return nullptr;
    // hasUsbIdentity has just shown that the key exists, so the iterator needs no check against
    // end().
    const auto uuid = entry.find("uuid");
    if (uuid->is_string())
        return *uuid;
    // A numeric serial becomes a string, 1234 giving "1234", so that readers meet one type or
    // null.
    if (uuid->is_number())
        return uuid->dump();
    return nullptr;
}

Json errorObject(const std::string& host, const std::string& error) {
    Json object;
    object["host"] = host;
    object["error"] = error;
    return object;
}

void appendLine(std::string& lines, const Json& object) {
    // A host may send names that are not UTF-8.
    lines += jsonOutputText(object);
    lines += '\n';
}

}  // namespace

// A uuid of null still counts as an identity: such a port keeps its vid and pid while its serial
// is null.
bool hasUsbIdentity(const PortEntry& entry) {
    const auto uuid = entry.find("uuid");
    return uuid != entry.end() && !(uuid->is_string() && *uuid == kNoUsbIdentity);
}

// Callers tell failure by a non-empty error, which is why an outcome without info and without a
// reason gets a text of its own here.
HostPorts hostPorts(const std::string& host, const PortJsonSources& sources) {
    HostInfoOutcome outcome = sources.host(host);
    if (!outcome.info) {
        return {
            {},
            outcome.error.empty() ? "no answer from the serial service at " + host : outcome.error};
    }
    if (!outcome.info->is_array()) {
        return {{}, "the serial service at " + host + " answered without a port list"};
    }
    // Moved, not copied: a copy of a JSON value recurses once per level.
    return {PortList(std::make_move_iterator(outcome.info->begin()),
                     std::make_move_iterator(outcome.info->end())),
            {}};
}

// The object keeps its keys in the order of assignment, so the order of these statements is the
// order in the output.
Json portObject(const PortEntry& entry, const std::optional<std::string>& host) {
    Json object;
    object["host"] = host ? Json(*host) : Json(nullptr);
    if (!entry.is_object()) {
        object["error"] = "not a port entry";
        return object;
    }
    const std::optional<std::string> device = entryName(entry);
    object["device"] = device ? Json(*device) : Json(nullptr);
    // Device ttyUSB0 on host lab gives "ttyUSB0@lab"; without a host it stays "ttyUSB0".
    object["port"] = device ? Json(*device + (host ? "@" + *host : "")) : Json(nullptr);
    object["description"] = textOrNull(entry, "description");
    object["vid"] = usbIdOrNull(entry, "vid");
    object["pid"] = usbIdOrNull(entry, "pid");
    object["serial"] = serialOrNull(entry);
    const std::optional<std::string> key =
        hasUsbIdentity(entry) ? entryUuidKey(entry) : std::nullopt;
    object["uuid"] = key ? Json("uuid:" + *key) : Json(nullptr);
    return object;
}

// A failed host adds one line, one failure text and one to failedHosts, then the loop goes on. A
// host named twice is asked twice.
PortJsonReport portJsonLines(const std::vector<std::string>& hosts,
                             const PortJsonSources& sources) {
    PortJsonReport report;
    if (hosts.empty()) {
        for (const PortEntry& entry : sources.local())
            appendLine(report.lines, portObject(entry, std::nullopt));
        return report;
    }
    for (const std::string& host : hosts) {
        const HostPorts ports = hostPorts(host, sources);
        if (!ports.error.empty()) {
            appendLine(report.lines, errorObject(host, ports.error));
            report.failures.push_back(ports.error);
            ++report.failedHosts;
            continue;
        }
        for (const PortEntry& entry : ports.entries)
            appendLine(report.lines, portObject(entry, host));
    }
    return report;
}

PortJsonSources systemPortJsonSources() {
    return {[] { return portList(); }, [](const std::string& host) { return fetchHostInfo(host); }};
}

}  // namespace tav

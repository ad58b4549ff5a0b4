// The port list for programs: one JSON object per line per port, over this
// machine or any number of remote serial-port services. A host that cannot
// be asked gets one object of its own saying why, and the others still
// answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "remote/host_info.h"
#include "serialport/port_naming.h"

namespace tav {

// Where the lines come from; tests supply their own.
struct PortJsonSources {
    std::function<PortList()> local;
    std::function<HostInfoOutcome(const std::string&)> host;
};

PortJsonSources systemPortJsonSources();

struct PortJsonReport {
    std::string lines;
    size_t failedHosts = 0;
    std::vector<std::string> failures;  // why each failed host gave no list, in order
};

// A host's ports, or why there are none: error names the host and the
// reason, and is empty when entries is the host's list.
struct HostPorts {
    PortList entries;
    std::string error;
};
HostPorts hostPorts(const std::string& host, const PortJsonSources& sources);

// Whether an entry stands for a port with a USB identity: one without says
// so with a uuid of "-" (and zero ids), or has no uuid at all.
bool hasUsbIdentity(const PortEntry& entry);

// This machine's ports when hosts is empty, otherwise each host's in turn.
PortJsonReport portJsonLines(const std::vector<std::string>& hosts, const PortJsonSources& sources);

// One port as an object: host (null for this machine), device, port (what
// -d takes: the device, "@host" added for a remote one), description, vid,
// pid (null without a USB identity), serial (null when the port reports
// none) and uuid (the "uuid:" alias naming it, null without a serial).
nlohmann::ordered_json portObject(const PortEntry& entry, const std::optional<std::string>& host);

}  // namespace tav

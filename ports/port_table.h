// The port list as a table for people: UUID, VID, PID and NAME.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "port_json.h"
#include "serialport/port_naming.h"

namespace tav {

// One header line and one line per entry, columns padded to the widest
// value; vid and pid in hexadecimal, fields an entry lacks as "-", and so
// are the ids of a port without a USB identity.
std::string formatPortTable(const PortList& entries);

// The table of this machine's ports (no host) or of the host's; error says
// why the host gave no list (the table then has its header only).
struct PortTableReport {
    std::string table;
    std::string error;
};
PortTableReport portTableReport(const std::optional<std::string>& host,
                                const PortJsonSources& sources);

}  // namespace tav

// The port list as a table for people: UUID, VID, PID and NAME.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "serialport/port_naming.h"

namespace tav {

// One header line and one line per entry, columns padded to the widest
// value; vid and pid in hexadecimal, fields an entry lacks as "-".
std::string formatPortTable(const PortList& entries);

}  // namespace tav

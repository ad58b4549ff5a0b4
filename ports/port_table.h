// The port list as a table for people: UUID, VID, PID, NAME and DESCRIPTION.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "port_json.h"
#include "serialport/port_naming.h"

namespace tav {

// One header line and one line per entry, columns padded to the widest
// value and the last one left unpadded, so that no line ends in blanks; vid
// and pid in hexadecimal, fields an entry lacks (or an empty description) as
// "-", and so are the ids of a port without a USB identity.
//
// Texts are written whole, never cut, and padded by the columns a terminal
// gives them: a UTF-8 character takes one, a combining mark or zero-width
// character none, an East Asian wide or fullwidth character (CJK, Hangul,
// fullwidth forms, most emoji) two. Control characters (which would break
// the line or steer the terminal) and bytes that are not UTF-8 are shown as
// '?'; blanks around a description are left out.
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

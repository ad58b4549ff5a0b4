// This machine's serial ports as its system lists them: libserialport on
// Linux, SetupAPI's Ports class on Windows. Each platform's enumeration file
// defines it; systemPortSource() serves it beside the hosts' lists.
#pragma once

#include "serialport/port_naming.h"

namespace tav {

PortList enumerateLocalPorts();

}  // namespace tav

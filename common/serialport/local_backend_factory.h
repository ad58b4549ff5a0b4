// The backend of a port on this machine: a termios device on Linux, a COM
// port on Windows. Port names none of them; each platform's backend file
// defines the factory.
#pragma once

#include <memory>

#include "serialport/backend.h"

namespace tav {

std::unique_ptr<PortBackend> makeLocalBackend();

}  // namespace tav

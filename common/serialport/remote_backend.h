// The backend for "device@host": a serial device relayed by a remote
// serial-port service.
#pragma once

#include <memory>
#include <string>

#include "serialport/backend.h"

namespace tav {

class Port;

// Creates the remote backend for the host; the port supplies its response
// timeout and device name at each request.
std::unique_ptr<PortBackend> makeRemoteBackend(const std::string& host, const Port& owner);

}  // namespace tav

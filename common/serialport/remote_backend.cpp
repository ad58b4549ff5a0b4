#include "serialport/remote_backend.h"

#include "remote/remote_port_backend.h"
#include "serialport/port.h"

namespace tav {

std::unique_ptr<PortBackend> makeRemoteBackend(const std::string& host, const Port& owner,
                                               const RemoteOptions& options) {
    auto backend = std::make_unique<RemotePortBackend>(host, options);
    backend->attach(owner);
    return backend;
}

std::unique_ptr<Port> makeRemotePort(const std::string& device, const std::string& host,
                                     const RemoteOptions& options, int baudrate, bool bRaiseEx) {
    auto backend = std::make_unique<RemotePortBackend>(host, options);
    RemotePortBackend& remote = *backend;
    // The port reads nothing from the backend while it is built, so the
    // backend may learn its owner just after.
    auto port = std::make_unique<Port>(std::move(backend), device, baudrate, bRaiseEx);
    remote.attach(*port);
    return port;
}

}  // namespace tav

// What the sessions of one service share. Used on the service's event loop
// thread only.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <vector>

#include "device_access.h"
#include "handshake_policy.h"
#include "log_throttle.h"
#include "service_options.h"

namespace tav::service {

class ClientSession;

struct ServiceState {
    ServiceLimits limits;
    HandshakePolicy policy;
    DeviceAccess devices;
    // Which session holds each open device, by device number: a device is
    // one client's at a time, whatever name each client used for it.
    std::map<dev_t, std::weak_ptr<ClientSession>> holders;
    std::vector<std::weak_ptr<ClientSession>> sessions;
    LogThrottle throttle;

    // Sessions that have not ended yet (refused ones included).
    size_t liveSessions();
};

}  // namespace tav::service

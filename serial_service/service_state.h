// What the sessions of one service share. Used on the service's event loop
// thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "device_access.h"
#include "handshake_policy.h"
#include "log_throttle.h"
#include "service_options.h"

namespace tav::service {

class ClientSession;
class JobRunner;

// What jobs need from the service: the tool that runs them, and where their
// images wait. No tool: jobs are turned off.
struct JobSettings {
    std::optional<std::filesystem::path> tool;
    std::filesystem::path folder;
};

struct ServiceState {
    ServiceLimits limits;
    HandshakePolicy policy;
    DeviceAccess devices;
    // Which session holds each open device, by device number: a device is
    // one client's at a time, whatever name each client used for it.
    std::map<dev_t, std::weak_ptr<ClientSession>> holders;
    std::vector<std::weak_ptr<ClientSession>> sessions;
    LogThrottle throttle;
    JobSettings jobSettings;
    // The running job of each device, by device number, until its process
    // is reaped: a job holds its device as a relayed session does.
    std::map<dev_t, std::weak_ptr<JobRunner>> jobs;
    uint64_t jobsStarted = 0;

    // Sessions past their handshake's checks, which count against the
    // clients a service takes.
    size_t sessionsHoldingSlots();
    // Connections still in their handshake, oldest first.
    std::vector<std::shared_ptr<ClientSession>> sessionsInHandshake();

  private:
    void forgetEndedSessions();
};

}  // namespace tav::service

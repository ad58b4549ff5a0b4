// What the sessions of one service share. Used on the service's event loop
// thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tav::service {

class ClientSession;

struct ServiceState {
    std::vector<std::string> allowed;  // devices allowed besides the port list
    // Which session holds each open device; a device is one client's at a time.
    std::map<std::string, std::weak_ptr<ClientSession>> holders;
    std::vector<std::weak_ptr<ClientSession>> sessions;

    // A device may be opened when the machine lists it as a serial port or
    // the command line allowed it; anything else on the file system is not
    // the service's to hand out.
    bool isAllowed(const std::string& device) const;
};

}  // namespace tav::service

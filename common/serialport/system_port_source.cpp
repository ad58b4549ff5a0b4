/*
 * Answers port queries by forwarding them to the local enumeration or the host request, through
 * one stateless object built on first use and shared by reference.
 */
#include <nlohmann/json.hpp>

#include "remote/host_info.h"
#include "serialport/local_port_list.h"

namespace tav {
namespace {

class SystemPortSource final : public PortSource {
  public:
    PortList localPorts() override { return enumerateLocalPorts(); }
    std::optional<nlohmann::ordered_json> hostPorts(const std::string& host) override {
        return requestHostInfo(host);
    }
};

}  // namespace

PortSource& systemPortSource() {
    static SystemPortSource source;
    return source;
}

}  // namespace tav

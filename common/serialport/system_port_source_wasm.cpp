#include <nlohmann/json.hpp>

#include "serialport/local_port_list.h"

namespace tav {
namespace {

// The page's ports are those the user granted it; the port lists of serial
// services are out of its reach (remote_backend_wasm.cpp).
class PagePortSource final : public PortSource {
  public:
    PortList localPorts() override { return enumerateLocalPorts(); }
    std::optional<nlohmann::ordered_json> hostPorts(const std::string&) override {
        return std::nullopt;
    }
};

}  // namespace

PortSource& systemPortSource() {
    static PagePortSource source;
    return source;
}

}  // namespace tav

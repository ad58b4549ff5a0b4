// The ports the page may use: those the user has granted it (Web Serial's
// getPorts), as the bridge names them ("webserial1", ...) with their USB ids.
#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "serialport/local_port_list.h"

// clang-format off
EM_JS(char*, tav_web_serial_ports, (), {
    return Module.tavWeb.textResult(Module.tavWeb.serialPortsJson());
});
// clang-format on

namespace tav {

PortList enumerateLocalPorts() {
    const std::unique_ptr<char, decltype(&std::free)> text(tav_web_serial_ports(), &std::free);
    if (!text)
        return {};
    const PortEntry parsed = PortEntry::parse(text.get(), nullptr, false);
    if (!parsed.is_array())
        return {};
    PortList entries;
    for (const PortEntry& entry : parsed)
        if (entry.is_object())
            entries.push_back(entry);
    return entries;
}

}  // namespace tav

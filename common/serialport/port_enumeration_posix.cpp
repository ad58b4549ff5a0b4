// This machine's serial ports through libserialport's enumeration, and the
// system's PortSource.
#include <libserialport.h>

#include <nlohmann/json.hpp>

#include "serialport/local_port_list.h"

namespace tav {
namespace {

// Lists the machine's serial ports as JSON entries. enumerateLocalPorts owns the list from
// sp_list_ports until sp_free_port_list, and entryFor copies one port's texts into an entry, so
// the entries outlive that list. textOrEmpty stands in for null texts, from which a std::string
// must not be built.
std::string textOrEmpty(const char* text) {
    return text ? text : "";
}

PortEntry entryFor(sp_port* port) {
    PortEntry entry = PortEntry::object();
    int vid = 0;
    int pid = 0;
    // A USB port whose ids cannot be read is listed like a port without USB.
    const bool usb = sp_get_port_transport(port) == SP_TRANSPORT_USB &&
                     sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK;
    entry["vid"] = usb ? vid : 0;
    entry["pid"] = usb ? pid : 0;
    if (!usb) {
        entry["uuid"] = "-";
    } else if (const char* serial = sp_get_port_usb_serial(port)) {
        entry["uuid"] = serial;
    } else {
        entry["uuid"] = nullptr;
    }
    entry["name"] = textOrEmpty(sp_get_port_name(port));
    entry["description"] = usb ? textOrEmpty(sp_get_port_description(port)) : "";
    return entry;
}

}  // namespace

PortList enumerateLocalPorts() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        return {};
    }
    PortList entries;
    for (sp_port** port = ports; *port != nullptr; ++port) {
        entries.push_back(entryFor(*port));
    }
    sp_free_port_list(ports);
    return entries;
}

}  // namespace tav

// This machine's COM ports through SetupAPI, and the system's PortSource.
//
// The device nodes of the Ports class give each port's name (PortName in the
// node's registry key), its description (the friendly name) and, through the
// instance ids of the node and its ancestors, its USB identity
// (setupapi_ids.h). Ports that the registry's SERIALCOMM map lists but no
// Ports node has (virtual port drivers, Wine's mapped devices) are listed
// after them without a USB identity.
// Asio (through host_info.h) must include <winsock2.h> before <windows.h> does.
#include "serialport/com_port_name.h"
#include "serialport/local_port_list.h"
#include "serialport/setupapi_ids.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tav {
namespace {

// Far more levels than lie between a port and its USB device (an FTDI port
// sits two levels above it, a composite device's function one).
constexpr int kAncestorLevels = 8;

struct ComPort {
    std::string name;
    std::optional<UsbIdentity> identity;
    std::string description;
};

std::optional<std::string> registryText(HKEY key, const char* value) {
    char text[256];
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    if (::RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    text[size] = '\0';
    return std::string(text);
}

std::optional<std::string> portNameOf(HDEVINFO set, SP_DEVINFO_DATA& node) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &node, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::nullopt;
    auto name = registryText(key, "PortName");
    ::RegCloseKey(key);
    return name;
}

// The raw bytes of a device property; empty when the device has none.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& node, DWORD property) {
    DWORD needed = 0;
    ::SetupDiGetDeviceRegistryPropertyA(set, &node, property, nullptr, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::string value(needed, '\0');
    if (!::SetupDiGetDeviceRegistryPropertyA(
            set, &node, property, nullptr, reinterpret_cast<BYTE*>(value.data()), needed, nullptr))
        return {};
    return value;
}

std::string textProperty(HDEVINFO set, SP_DEVINFO_DATA& node, DWORD property) {
    std::string value = deviceProperty(set, node, property);
    value.resize(std::min(value.size(), value.find('\0')));
    return value;
}

// The instance ids of the node and of its ancestors, nearest first.
std::vector<std::string> instanceIdChain(DEVINST node) {
    std::vector<std::string> ids;
    for (int level = 0; level < kAncestorLevels; ++level) {
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (::CM_Get_Device_IDA(node, id, sizeof id - 1, 0) != CR_SUCCESS)
            break;
        ids.emplace_back(id);
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            break;
        node = parent;
    }
    return ids;
}

std::vector<ComPort> portsOfThePortsClass() {
    std::vector<ComPort> ports;
    const HDEVINFO set =
        ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof node;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &node); ++index) {
        const auto name = portNameOf(set, node);
        // The class also holds printer ports (LPT1).
        if (!name || !comPortNumber(*name))
            continue;
        const auto hardwareIds = splitMultiSz(deviceProperty(set, node, SPDRP_HARDWAREID));
        const auto identity = usbIdentityOf(instanceIdChain(node.DevInst), hardwareIds);
        std::string description = textProperty(set, node, SPDRP_FRIENDLYNAME);
        if (description.empty())
            description = textProperty(set, node, SPDRP_DEVICEDESC);
        ports.push_back({*name, identity, descriptionWithoutPortName(description, *name)});
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// The COM names of the SERIALCOMM map: every port a serial driver has
// started, whatever its device class.
std::vector<std::string> serialCommNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char value[256];
        DWORD valueSize = sizeof value;
        char data[256];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG status = ::RegEnumValueA(key, index, value, &valueSize, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize] = '\0';
        if (comPortNumber(data))
            names.emplace_back(data);
    }
    ::RegCloseKey(key);
    return names;
}

}  // namespace

PortList enumerateLocalPorts() {
    std::vector<ComPort> ports = portsOfThePortsClass();
    for (const std::string& name : serialCommNames()) {
        const bool known = std::any_of(ports.begin(), ports.end(), [&](const ComPort& port) {
            return comPortNumber(port.name) == comPortNumber(name);
        });
        if (!known)
            ports.push_back({name, std::nullopt, ""});
    }
    PortList entries;
    for (const ComPort& port : ports)
        entries.push_back(comPortEntry(port.name, port.identity, port.description));
    return entries;
}

}  // namespace tav

// This machine's COM ports through SetupAPI, and the system's PortSource.
//
// The device nodes of the Ports class give each port's name (PortName in the
// node's registry key), its description (the friendly name) and, through the
// instance ids of the node and its ancestors, its USB identity
// (setupapi_ids.h). Ports that the registry's SERIALCOMM map lists but no
// Ports node has (virtual port drivers, Wine's mapped devices) are listed
// after them without a USB identity.
//
// Every text is read through the W functions and kept as UTF-8 (wide_text.h):
// descriptions come in the language of the driver, which the ANSI code page
// may not hold.
// Asio (through host_info.h) must include <winsock2.h> before <windows.h> does.
#include "aux/wide_text.h"
#include "serialport/com_port_name.h"
#include "serialport/local_port_list.h"
#include "serialport/setupapi_ids.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <iterator>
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

// The characters of a wide text read into a buffer of `bytes` bytes, up to
// the first NUL: registry texts are not always ended by one.
std::wstring_view wideTextIn(const std::wstring& buffer, DWORD bytes) {
    const std::wstring_view text(buffer.data(),
                                 std::min<size_t>(bytes / sizeof(wchar_t), buffer.size()));
    return text.substr(0, text.find(L'\0'));
}

std::optional<std::string> registryText(HKEY key, const wchar_t* value) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                           &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    return utf8FromWide(wideTextIn(text, size));
}

std::optional<std::string> portNameOf(HDEVINFO set, SP_DEVINFO_DATA& node) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &node, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::nullopt;
    auto name = registryText(key, L"PortName");
    ::RegCloseKey(key);
    return name;
}

// A device property in UTF-8, with the NULs that separate the strings of a
// REG_MULTI_SZ; empty when the device has none.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& node, DWORD property) {
    DWORD needed = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &node, property, nullptr, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::wstring value((needed + 1) / sizeof(wchar_t), L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(
            set, &node, property, nullptr, reinterpret_cast<BYTE*>(value.data()), needed, nullptr))
        return {};
    return utf8FromWide(value);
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
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        ids.push_back(utf8FromWide(id));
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
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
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
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        // A value's name is the driver's device path, its data the COM name.
        wchar_t value[256];
        DWORD valueLength = std::size(value);
        std::wstring data(256, L'\0');
        DWORD dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, index, value, &valueLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string name = utf8FromWide(wideTextIn(data, dataSize));
        if (comPortNumber(name))
            names.push_back(name);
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

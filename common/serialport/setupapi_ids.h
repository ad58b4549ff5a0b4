// The USB identity of a Windows serial port, read from the texts SetupAPI and
// the configuration manager report for its device node: instance ids such as
//   USB\VID_10C4&PID_EA60\0001                   a device with serial 0001
//   USB\VID_1A86&PID_7523\5&2A2D0E08&0&1         no serial: Windows made up
//                                                the last part (it has '&')
//   USB\VID_1366&PID_0105&MI_00\7&1F7F0CD5&0&0000  one function (interface 0)
//                                                of a composite device
//   FTDIBUS\VID_0403+PID_6001+A12345BA\0000      FTDI's own bus: the serial
//                                                with a channel letter added
// and hardware ids such as USB\VID_10C4&PID_EA60&REV_0100 or
// FTDIBUS\COMPORT&VID_0403&PID_6001. Only parsing lives here, so that it is
// tested on every platform; port_enumeration_win.cpp asks Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serialport/port_naming.h"

namespace tav {

struct UsbDeviceId {
    uint16_t vid = 0;
    uint16_t pid = 0;
    // Set for one function (MI_xx) of a composite device.
    std::optional<unsigned> interfaceNumber;
    // The serial number the id carries; none when Windows generated the
    // instance part because the device reports no serial.
    std::optional<std::string> serial;
    // The id names the USB device itself (enumerator USB, no interface):
    // its instance part is the device's own serial when it has one.
    bool usbDevice = false;
};

// An instance id or hardware id that carries a vendor and product id; none
// for any other (ACPI\PNP0501\0, a class id, a malformed text).
std::optional<UsbDeviceId> parseDeviceId(std::string_view id);

// The strings of a REG_MULTI_SZ value (as SPDRP_HARDWAREID gives them):
// separated by NUL characters, ended by an empty one.
std::vector<std::string> splitMultiSz(std::string_view value);

struct UsbIdentity {
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::optional<std::string> serial;
};

// The identity of a port from the instance ids of its device node and its
// ancestors (nearest first) and its own hardware ids. The vendor and product
// ids come from the first of: its instance id, its hardware ids, the nearest
// ancestor that has them. The serial number is that of the nearest USB device
// node with those ids (a composite device's or FTDI's parent), or, without
// one, what the port's own id carries. None when nothing has USB ids.
std::optional<UsbIdentity> usbIdentityOf(const std::vector<std::string>& instanceIds,
                                         const std::vector<std::string>& hardwareIds);

// The description SPDRP_FRIENDLYNAME gives, e.g. "Silicon Labs CP210x USB to
// UART Bridge (COM3)", without the port name Windows appends to it: the
// port list has the name in a column of its own.
std::string descriptionWithoutPortName(std::string_view friendlyName, std::string_view portName);

// The port list's entry for a COM port, keyed as on every platform: a port
// without a USB identity has vid and pid 0, uuid "-" and no description; a
// USB port without a serial number has uuid null.
PortEntry comPortEntry(const std::string& name, const std::optional<UsbIdentity>& identity,
                       const std::string& description);

}  // namespace tav

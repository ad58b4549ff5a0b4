// Serial port names as Windows users write them and as Windows opens them.
// "COM3", "com3", "COM3:", "\\.\COM3" and "//./COM3" all name the same port,
// blanks around them included; CreateFile needs the "\\.\" form for COM10 and
// above (it finds COM1 to COM9 without it only as a legacy DOS device), so
// every COM name is opened through that form. The code is portable so that
// the rules are tested on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// The number of a COM port name: "COM" in any case followed by a decimal
// number from 1 without leading zeros, with or without the "\\.\" prefix
// (or "//./"), a trailing ':' (which Windows also accepts) and blanks around
// it. None for any other name.
std::optional<unsigned> comPortNumber(std::string_view name);

// The one name a port has however it was written: "COMn" for a COM port,
// "\\.\NAME" for another device of Windows' device namespace (a virtual
// port driver's "\\.\CNCA0"). None for text that names no port (a file
// name, a Linux device path, "COM0"): such text is never opened.
std::optional<std::string> canonicalPortName(std::string_view name);

// "COMn" for a COM port name, whichever form it was written in; any other
// name unchanged. This is the name the port list uses.
std::string comPortDisplayName(std::string_view name);

// The path CreateFile opens for a canonical name: "\\.\COMn" for a COM port,
// the device path itself for another device.
std::string comDevicePath(std::string_view name);

}  // namespace tav

// COM port names as users write them and as Windows opens them. "COM3",
// "com3" and "\\.\COM12" all name a COM port; CreateFile needs the "\\.\"
// form for COM10 and above (it finds COM1 to COM9 without it only as a legacy
// DOS device), so every COM name is opened through that form. The code is
// portable so that the rules are tested on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// The number of a COM port name: "COM" in any case followed by a decimal
// number from 1 without leading zeros, with or without the "\\.\" prefix
// (and a trailing ':', which Windows also accepts). None for any other name.
std::optional<unsigned> comPortNumber(std::string_view name);

// "COMn" for a COM port name, whichever form it was written in; any other
// name unchanged. This is the name the port list uses.
std::string comPortDisplayName(std::string_view name);

// The path CreateFile opens: "\\.\COMn" for a COM port name; any other name
// unchanged (a device path such as "\\.\CNCA0" goes through as given).
std::string comDevicePath(std::string_view name);

}  // namespace tav

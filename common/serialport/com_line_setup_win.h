// The DCB a COM port is set up with: the line of LineSettings (8 data bits,
// one stop bit, parity none or even, the speed), no flow control, every byte
// delivered as it came. Kept apart from the port so that it is tested
// without one.
#pragma once

#include <windows.h>

#include <optional>

#include "serialport/backend.h"

namespace tav {

// The characters and queue limits of XON/XOFF flow control. The tool never
// turns that flow control on, but SetCommState on Windows refuses a DCB whose
// XON and XOFF characters are equal, and a driver checks the limits against
// its receive queue, whether the flow control is on or not.
inline constexpr char kXonChar = 0x11;   // DC1
inline constexpr char kXoffChar = 0x13;  // DC3
// Well inside the smallest receive queue a driver keeps (a few KiB).
inline constexpr WORD kXonLimit = 512;
inline constexpr WORD kXoffLimit = 512;

// found: what GetCommState reported when the port was opened, kept where the
// tool has no say (the special characters, the limits); none when the driver
// could not express the line as a DCB, and the set-up starts from one that
// Windows accepts. A found DCB with equal XON and XOFF characters (some
// drivers report both as 0) gets the usual ones.
DCB comLineSetup(const std::optional<DCB>& found, const LineSettings& settings);

}  // namespace tav

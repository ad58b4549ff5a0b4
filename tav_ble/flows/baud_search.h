// -b auto: the adapter's line speed, found by asking. Nobody remembers the
// speed a board was left at (`tav_ble uart`, a colleague, a board from
// stock), and a wrong one only shows as silence. The search opens the port
// at each speed `uart` can set, most likely first, and sends the probe with
// a short wait; the command then runs at the speed that answered, exactly as
// if it had been given with -b.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "ble.h"
#include "flow_env.h"

namespace tav {

inline constexpr std::string_view AUTO_BAUDRATE = "auto";
// The factory speed first, then the fast ones users set, then the rest.
inline constexpr std::array<int, 8> AUTO_BAUDRATE_ORDER = {115200, 921600, 460800, 230400,
                                                           57600,  38400,  19200,  9600};
// Per speed: the probe and its answer take under 60 ms even at 9600 baud.
inline constexpr double AUTO_BAUDRATE_PROBE_WAIT = 0.4;

struct BaudrateSearch {
    // Where a device answered the probe; none when nothing did.
    std::optional<int> baudrate;
    // What answered there is the maker's adapter (else another device).
    bool adapter = false;
    std::vector<int> tried;  // in the order tried, the answering speed last
    // The port could not be opened (at failedAt): missing, or gone since.
    std::optional<std::string> portFailure;
    int failedAt = 0;
    bool interrupted = false;
};

// Tries the speeds in order on device, each through a fresh connection of
// ble, and leaves ble disconnected.
BaudrateSearch searchBaudrate(BleClass& ble, const std::string& device, const FlowEnv& env);

// For -b auto: finds the speed and puts it into args.baudrate; a failed
// search has said why. EXIT_OK or EXIT_FAIL.
int resolveAutoBaudrate(Args& args, FlowEnv& env);

}  // namespace tav

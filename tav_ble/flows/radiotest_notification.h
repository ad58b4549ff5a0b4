// Decoding of the radio test's packet notifications (Serial API function
// 0x2A) as the reception loop prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "aux/bytes.h"

namespace tav {

inline constexpr int FUNC_ID_RAIL_RX_NOTIFICATION = 42;

// Prints a received-packet notification: channel index (position 5), RSSI
// (6) and the packet bytes (7 on). True for a packet notification, false
// (after "Unknown notification") for any other frame, nothing when the frame
// is too short for the positions read. `frame` is a recvIncomingRequest
// result: status, LEN, type, function, payload.
std::optional<bool> RailTestFuncPrintNotification(const std::vector<int>& frame);

// What a packet notification carries, read from the same positions.
struct RailPacket {
    int channel_index;
    int rssi;
    Bytes data;
};

// The packet of a frame that RailTestFuncPrintNotification took as a packet
// notification (it gave true).
RailPacket railPacket(const std::vector<int>& frame);

// The low `size` bytes of `data`, most significant first.
Bytes intToBytearrayMsbLsb(uint64_t data, size_t size = 4);

}  // namespace tav

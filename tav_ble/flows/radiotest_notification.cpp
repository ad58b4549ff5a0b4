/*
 * Reads radio packet notifications by fixed positions in the frame, which counts the status as
 * position 0. The printing function checks the length step by step and must give true before
 * railPacket is used on the same frame, since railPacket does no checking of its own.
 */
#include "radiotest_notification.h"

#include <cstdio>

#include "flow_steps.h"

namespace tav {
namespace {

constexpr size_t kFunctionPos = 3;
constexpr size_t kChannelPos = 5;
constexpr size_t kRssiPos = 6;
constexpr size_t kPacketPos = 7;

}  // namespace

std::optional<bool> RailTestFuncPrintNotification(const std::vector<int>& frame) {
    if (frame.size() <= kFunctionPos) {
        return std::nullopt;
    }
    if (frame[kFunctionPos] != FUNC_ID_RAIL_RX_NOTIFICATION) {
        printLine("Unknown notification");
        return false;
    }
    // Lengths are tested just before each read, so a six-element frame prints its channel and then
    // gives nothing for want of the RSSI.
    if (frame.size() <= kChannelPos) {
        return std::nullopt;
    }
    char line[64];
    std::snprintf(line, sizeof line, "Radio channelHoppingChannelIndex: 0x%X",
                  frame[kChannelPos] & 0xFF);
    printLine(line);
    if (frame.size() <= kRssiPos) {
        return std::nullopt;
    }
    std::snprintf(line, sizeof line, "Radio rssi: %d", frame[kRssiPos] & 0xFF);
    printLine(line);
    printLine(splitHexBuff(railPacket(frame).data));
    return true;
}

RailPacket railPacket(const std::vector<int>& frame) {
    RailPacket packet{frame[kChannelPos] & 0xFF, frame[kRssiPos] & 0xFF, {}};
    // A frame that ends at the RSSI gives an empty packet, which still counts as a packet
    // notification.
    for (size_t i = kPacketPos; i < frame.size(); ++i) {
        packet.data.push_back(static_cast<uint8_t>(frame[i]));
    }
    return packet;
}

}  // namespace tav

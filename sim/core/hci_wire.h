// HCI UART framing as the adapter sees it: command packets come in behind the
// command indicator, event packets go out behind the event indicator. Every
// multi-byte field is written with explicit little-endian helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aux/bytes.h"

namespace tav::sim {

inline constexpr uint8_t kCommandIndicator = 0x01;
inline constexpr uint8_t kEventIndicator = 0x04;
inline constexpr uint8_t kCommandCompleteEvent = 0x0E;
inline constexpr uint8_t kCommandStatusEvent = 0x0F;
// Num_HCI_Command_Packets: the adapter takes one command at a time.
inline constexpr uint8_t kCommandCredits = 1;
// Opcode of the standard HCI Reset, under which the soft reset is answered.
inline constexpr uint16_t kHciResetOpcode = 0x0C03;
inline constexpr uint8_t kHciSuccess = 0x00;
// HCI error "Unknown HCI Command", the answer to an opcode the adapter lacks.
inline constexpr uint8_t kHciUnknownCommand = 0x01;
// A packet's parameter length is one byte, for commands and events alike.
inline constexpr size_t kMaxParameterLength = 255;
// Command Complete parameters ahead of the return parameters: credits,
// opcode (2), status.
inline constexpr size_t kCommandCompleteHeader = 4;
// Vendor return parameters ahead of the answer data: CRC (2), status (2).
inline constexpr size_t kVendorAnswerHeader = 4;
// Most answer data one Command Complete event can carry.
inline constexpr size_t kMaxVendorAnswerData =
    kMaxParameterLength - kCommandCompleteHeader - kVendorAnswerHeader;

struct HciCommand {
    uint16_t opcode = 0;
    Bytes parameters;
    bool operator==(const HciCommand&) const = default;
};

// 04 0E L 01 <opcode LE> <status> <return parameters>. Return parameters
// beyond what the length byte can announce are cut off.
Bytes commandCompleteEvent(uint16_t opcode, uint8_t status, ByteView returnParameters);

// 04 0F 04 <status> 01 <opcode LE>.
Bytes commandStatusEvent(uint16_t opcode, uint8_t status);

// <CRC-16 LE> <vendor status LE> <data>, the CRC (start 0x1D0F) covering the
// status and the data. A corrupt CRC is one that can never match.
Bytes vendorReturnParameters(uint16_t vendorStatus, ByteView data, bool corruptCrc = false);

// 01 <opcode LE> <n> <parameters>: what the tool writes. Parameters beyond
// 255 bytes do not fit the length byte and are cut off.
Bytes commandPacket(uint16_t opcode, ByteView parameters);

// A vendor command packet: the parameters preceded by their CRC-16, low byte first.
Bytes vendorCommandPacket(uint16_t opcode, ByteView arguments);

}  // namespace tav::sim

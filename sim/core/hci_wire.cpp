/*
 * Packets are built here as byte vectors, for both directions of the line. Vendor data is wrapped
 * in two layers: the CRC is put ahead of it first, then the HCI header, whose length byte counts
 * the CRC too. The functions keep no state.
 */
#include "core/hci_wire.h"

#include <algorithm>

#include "aux/checksums.h"

namespace tav::sim {
namespace {

// Any CRC XOR this value differs from the CRC in every byte.
constexpr uint16_t kCrcCorruption = 0x5A5A;

void appendLE16(Bytes& out, uint16_t value) {
    const Bytes bytes = tav_int_toarr(value, 2);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Bytes commandCompleteEvent(uint16_t opcode, uint8_t status, ByteView returnParameters) {
    // At most 255 - 4 = 251 return parameter bytes fit. Without this limit the cast of the length
    // below would wrap and announce too few bytes.
    const size_t carried =
        std::min(returnParameters.size(), kMaxParameterLength - kCommandCompleteHeader);
    Bytes event{kEventIndicator, kCommandCompleteEvent,
                static_cast<uint8_t>(kCommandCompleteHeader + carried), kCommandCredits};
    appendLE16(event, opcode);
    event.push_back(status);
    event.insert(event.end(), returnParameters.begin(), returnParameters.begin() + carried);
    return event;
}

Bytes commandStatusEvent(uint16_t opcode, uint8_t status) {
    // The 4 counts the status, the credits and the two opcode bytes; here the status comes ahead
    // of the opcode, unlike in Command Complete.
    Bytes event{kEventIndicator, kCommandStatusEvent, 4, status, kCommandCredits};
    appendLE16(event, opcode);
    return event;
}

Bytes vendorReturnParameters(uint16_t vendorStatus, ByteView data, bool corruptCrc) {
    Bytes covered;
    appendLE16(covered, vendorStatus);
    covered.insert(covered.end(), data.begin(), data.end());
    uint16_t crc = calcSigmaCRC16(CRC16_START, covered, 0, covered.size());
    if (corruptCrc) {
        // Applied after the calculation, so status and data stay intact: 0x1234 becomes 0x486E,
        // wrong in both bytes.
        crc ^= kCrcCorruption;
    }
    Bytes out;
    appendLE16(out, crc);
    out.insert(out.end(), covered.begin(), covered.end());
    return out;
}

Bytes commandPacket(uint16_t opcode, ByteView parameters) {
    const ByteView carried = parameters.first(std::min(parameters.size(), kMaxParameterLength));
    Bytes packet{kCommandIndicator};
    appendLE16(packet, opcode);
    packet.push_back(static_cast<uint8_t>(carried.size()));
    packet.insert(packet.end(), carried.begin(), carried.end());
    return packet;
}

Bytes vendorCommandPacket(uint16_t opcode, ByteView arguments) {
    Bytes parameters;
    // The CRC covers the arguments alone, not the opcode or the length. Its two bytes leave room
    // for 253 argument bytes in a packet.
    appendLE16(parameters, calcSigmaCRC16(CRC16_START, arguments, 0, arguments.size()));
    parameters.insert(parameters.end(), arguments.begin(), arguments.end());
    return commandPacket(opcode, parameters);
}

}  // namespace tav::sim

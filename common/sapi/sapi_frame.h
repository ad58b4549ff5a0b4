// Wire layout of the Z-Wave Serial API: the single-byte codes and the
// encoders for the frames each side puts on the line. Pure functions; the
// link and the adapter simulator share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "aux/bytes.h"

namespace tav::sapi {

inline constexpr uint8_t SOF_CODE = 0x01;   // start of a frame
inline constexpr uint8_t ACK_CODE = 0x06;   // frame accepted
inline constexpr uint8_t NACK_CODE = 0x15;  // frame rejected: bad length or checksum
inline constexpr uint8_t CAN_CODE =
    0x18;  // frame cancelled: the far side has a frame to deliver first
inline constexpr uint8_t REQUEST_CODE = 0x00;
inline constexpr uint8_t RESPONSE_CODE = 0x01;

// Bytes a frame's LEN counts besides the parameters: type, function id, checksum.
inline constexpr size_t ADDITIONAL_SIZE = 3;
// A standard frame's LEN is one byte; a length byte 0 announces an extended
// frame, whose LEN is two bytes.
inline constexpr size_t MAX_STANDARD_LEN = 0xFF;
inline constexpr size_t MAX_EXTENDED_LEN = 0xFFFF;

// SOF, LEN, type, function id, body, XOR checksum over LEN..body. LEN counts
// type, function id, body and checksum; the body must keep it within one byte.
Bytes encodeStandardFrame(uint8_t type, uint8_t cmd, ByteView body);

// A host-to-device extended request: SOF, 0x00, LEN high, LEN low, type 0x00,
// function id, body, CRC-16 high byte first. LEN counts like a standard LEN;
// the CRC runs from 0x1D0F over a 0x00 byte and every byte from the type on.
Bytes encodeExtendedRequest(uint8_t cmd, ByteView body);

// The LEN a request with this many body bytes (parameters plus an optional
// callback byte) carries.
constexpr size_t requestLength(size_t body_size) {
    return body_size + ADDITIONAL_SIZE;
}

// Whether some frame can carry a request body of this size.
constexpr bool requestFits(size_t body_size, bool extended_allowed) {
    return requestLength(body_size) <= (extended_allowed ? MAX_EXTENDED_LEN : MAX_STANDARD_LEN);
}

// The frame for a request, standard while its LEN fits one byte, else extended
// when extended framing is allowed. None when no frame can carry the body.
struct RequestFrame {
    Bytes bytes;
    bool extended = false;
};
std::optional<RequestFrame> encodeRequest(uint8_t cmd, ByteView body, bool extended_allowed);

}  // namespace tav::sapi

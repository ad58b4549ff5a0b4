// The two integrity codes put on the wire: the CRC-16 of the vendor commands
// and extended Serial API frames, and the XOR checksum of Serial API frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aux/bytes.h"

namespace tav {

// Generator polynomial x^16 + x^12 + x^5 + 1 without its x^16 term.
inline constexpr uint16_t CRC_POLY = 4129;

// Start values: vendor payloads and extended frames sent use 0x1D0F; received
// extended frames use 0xCC9C, the register after one 0x00 byte from 0x1D0F.
inline constexpr uint16_t CRC16_START = 0x1D0F;
inline constexpr uint16_t CRC16_START_RX_EXT = 0xCC9C;

// Plain MSB-first CRC-16 over llen bytes of data starting at offset. Bytes
// past the end of data are fed as 0xFF, as erased flash reads.
uint16_t calcSigmaCRC16(uint16_t crc, ByteView data, size_t offset, size_t llen);

// 0xFF XOR every byte of buf.
uint8_t Checksum(ByteView buf);

}  // namespace tav

/*
 * Computes both codes bit by bit or byte by byte, without tables. The CRC register is passed in
 * and returned, so a result can seed the next block.
 */
#include "aux/checksums.h"

namespace tav {

uint16_t calcSigmaCRC16(uint16_t crc, ByteView data, size_t offset, size_t llen) {
    for (size_t i = 0; i < llen; ++i, ++offset) {
        const uint8_t byte = offset < data.size() ? data[offset] : 0xFF;
        for (int bit = 7; bit >= 0; --bit) {
            // The register's top bit must be read before the shift discards it.
            const bool feedback = (((byte >> bit) & 1) ^ (crc >> 15)) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (feedback) {
                crc ^= CRC_POLY;
            }
        }
    }
    return crc;
}

uint8_t Checksum(ByteView buf) {
    uint8_t sum = 0xFF;
    for (uint8_t byte : buf) {
        sum ^= byte;
    }
    return sum;
}

}  // namespace tav

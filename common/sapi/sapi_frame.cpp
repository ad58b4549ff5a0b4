#include "sapi/sapi_frame.h"

#include "aux/checksums.h"

namespace tav::sapi {

Bytes encodeStandardFrame(uint8_t type, uint8_t cmd, ByteView body) {
    Bytes frame;
    frame.reserve(body.size() + 5);
    frame.push_back(SOF_CODE);
    frame.push_back(static_cast<uint8_t>(requestLength(body.size())));
    frame.push_back(type);
    frame.push_back(cmd);
    frame.insert(frame.end(), body.begin(), body.end());
    // The checksum covers everything between the start byte and itself.
    frame.push_back(Checksum(ByteView(frame).subspan(1)));
    return frame;
}

Bytes encodeExtendedRequest(uint8_t cmd, ByteView body) {
    const size_t len = requestLength(body.size());
    Bytes frame;
    frame.reserve(body.size() + 8);
    frame.push_back(SOF_CODE);
    frame.push_back(0x00);
    frame.push_back(static_cast<uint8_t>(len >> 8));
    frame.push_back(static_cast<uint8_t>(len & 0xFF));
    frame.push_back(REQUEST_CODE);
    frame.push_back(cmd);
    frame.insert(frame.end(), body.begin(), body.end());
    // The device checks from the register that one 0x00 byte leaves behind,
    // so the sender feeds that 0x00 (the length marker) ahead of the type.
    const ByteView covered = ByteView(frame).subspan(1);
    uint16_t crc = calcSigmaCRC16(CRC16_START, covered.first(1), 0, 1);
    crc = calcSigmaCRC16(crc, covered.subspan(3), 0, covered.size() - 3);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

std::optional<RequestFrame> encodeRequest(uint8_t cmd, ByteView body, bool extended_allowed) {
    if (!requestFits(body.size(), extended_allowed)) {
        return std::nullopt;
    }
    if (requestLength(body.size()) <= MAX_STANDARD_LEN) {
        return RequestFrame{encodeStandardFrame(REQUEST_CODE, cmd, body), false};
    }
    return RequestFrame{encodeExtendedRequest(cmd, body), true};
}

}  // namespace tav::sapi

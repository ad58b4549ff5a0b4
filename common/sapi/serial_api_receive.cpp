// The receiving half of the link: start-of-frame wait and frame verification.
#include <cstddef>

#include "aux/checksums.h"
#include "log/logging.h"
#include "sapi/serial_api_command.h"

namespace tav {
namespace {

// Pauses between polls of the line: a silent line is polled often, a noisy
// one more slowly so a babbling device cannot keep us spinning.
constexpr double PAUSE_AFTER_SILENCE = 0.1;
constexpr double PAUSE_AFTER_NOISE = 0.2;

constexpr size_t EXT_LEN_BYTES = 2;
constexpr size_t EXT_CRC_BYTES = 2;
// An extended LEN counts its own two bytes and the CRC besides the content.
constexpr size_t EXT_MIN_LEN = 3;

}  // namespace

// An interruption of the port ends the wait at once, like its deadline.
bool SerialAPICommand::waitSOF() {
    const Interruption* stop = _port->interruption();
    const double deadline = _clock.now() + rcv_sof_timeout;
    while (_clock.now() < deadline) {
        const Bytes byte = _port->Read(1);
        if (!byte.empty() && byte[0] == SOF_CODE) {
            return true;
        }
        const double pause = byte.empty() ? PAUSE_AFTER_SILENCE : PAUSE_AFTER_NOISE;
        if (_clock.sleepUnless(pause, stop)) {
            return false;
        }
    }
    return false;
}

SapiResult SerialAPICommand::failReceive(int status) {
    sendNack();
    return {status};
}

SapiResult SerialAPICommand::recvIncomingRequest() {
    if (!waitSOF()) {
        return {RECV_NOSOF};
    }
    const Bytes length = _port->Read(1);
    if (length.empty()) {
        return {RECV_NOSOF};
    }
    if (length[0] == 0 && _ext_api) {
        return recvExtended();
    }
    return recvStandard(length[0]);
}

SapiResult SerialAPICommand::recvStandard(uint8_t len) {
    const Bytes body = len > 0 ? _port->Read(len) : Bytes{};
    if (log::enabled(log::DEBUG)) {
        Bytes record{SOF_CODE, len};
        record.insert(record.end(), body.begin(), body.end());
        printBuffHex("<< ", record);
    }
    // LEN 0 cannot even hold the checksum; it is rejected like any other
    // frame whose length does not match what arrived.
    if (len == 0 || body.size() != len) {
        return failReceive(RECV_INVALIDDATALEN);
    }
    const ByteView covered = ByteView(body).first(len - 1u);
    const uint8_t checksum = Checksum(covered) ^ len;
    if (checksum != body.back()) {
        return failReceive(RECV_INVALIDCRC);
    }
    sendAck();
    SapiResult result{RECV_OK, len};
    result.insert(result.end(), covered.begin(), covered.end());
    return result;
}

SapiResult SerialAPICommand::recvExtended() {
    const Bytes length = _port->Read(EXT_LEN_BYTES);
    if (length.size() != EXT_LEN_BYTES) {
        return failReceive(RECV_INVALIDDATALEN_EXT);
    }
    const size_t len = static_cast<size_t>(length[0]) << 8 | length[1];
    if (len < EXT_MIN_LEN) {
        return failReceive(RECV_INVALIDDATALEN_EXT);
    }
    const size_t expected = len - 1;
    const Bytes rest = _port->Read(expected);
    if (rest.size() != expected) {
        return failReceive(RECV_INVALIDDATALEN_EXT);
    }
    const ByteView content = ByteView(rest).first(expected - EXT_CRC_BYTES);
    const uint16_t crc = calcSigmaCRC16(CRC16_START_RX_EXT, content, 0, content.size());
    const uint16_t sent = static_cast<uint16_t>(rest[expected - 2] << 8 | rest[expected - 1]);
    if (crc != sent) {
        return failReceive(RECV_INVALIDCRC);
    }
    sendAck();
    SapiResult result{RECV_OK, 0, length[0], length[1]};
    result.insert(result.end(), content.begin(), content.end());
    return result;
}

}  // namespace tav

#include "sapi/serial_api_command.h"

#include <algorithm>

#include "log/logging.h"

namespace tav {
namespace {

constexpr int LEGACY_BAUDRATE = 115200;

int effectiveBaudrate(int baudrate) {
    return baudrate == SerialAPICommand::LEGACY_BAUDRATE_CODE ? LEGACY_BAUDRATE : baudrate;
}

}  // namespace

SerialAPICommand::SerialAPICommand(std::string_view portname, int baudrate, Clock& clock)
    : _port(std::make_unique<Port>(portname, effectiveBaudrate(baudrate))),
      _clock(clock),
      _port_name(portname),
      _baudrate(effectiveBaudrate(baudrate)) {}

SerialAPICommand::SerialAPICommand(std::unique_ptr<Port> port, Clock& clock)
    : _port(std::move(port)),
      _clock(clock),
      _port_name(_port->devName().value_or("")),
      _baudrate(_port->baudrate()) {}

size_t SerialAPICommand::_getQuantumSize() const {
    return _ext_api ? _data_quantum : std::min(_data_quantum, STANDARD_DATA_QUANTUM);
}

void SerialAPICommand::sendAck() {
    log::debug(">> ACK");
    const uint8_t code = ACK_CODE;
    _port->Write(ByteView(&code, 1));
}

void SerialAPICommand::sendNack() {
    log::debug(">> NACK");
    const uint8_t code = NACK_CODE;
    _port->Write(ByteView(&code, 1));
}

bool SerialAPICommand::sendData(uint8_t cmd, ByteView databuff, bool have_callback) {
    Bytes body(databuff.begin(), databuff.end());
    if (have_callback) {
        body.push_back(_seq_no);
    }
    const auto frame = sapi::encodeRequest(cmd, body, _ext_api);
    if (!frame) {
        return false;
    }
    printBuffHex(frame->extended ? ">> (E):" : ">> ", frame->bytes);
    _port->Write(frame->bytes);
    // Every frame consumes a number, whether or not it carried it; uint8_t
    // wraps 255 to 0 as the device expects.
    ++_seq_no;
    return true;
}

void SerialAPICommand::drainInput() {
    const size_t waiting = _port->inWaiting();
    if (waiting > 0) {
        _port->Read(waiting);
    }
}

SapiResult SerialAPICommand::sendCommandUnSz(uint8_t cmd, ByteView databuff, bool enabled_callback,
                                             bool add_retcode, int retries) {
    // Refused before any byte moves: the line stays as it was, and the caller
    // learns that the request itself was wrong rather than that the link failed.
    if (!sapi::requestFits(databuff.size() + (enabled_callback ? 1 : 0), _ext_api)) {
        return {RECV_WRONGDATA};
    }
    drainInput();
    for (int tries = 1;; ++tries) {
        sendData(cmd, databuff, enabled_callback);
        const Bytes answer = _port->Read(1);
        if (answer.empty()) {
            log::debug("NO ACK");
            return {RECV_NOACK};
        }
        if (answer[0] == ACK_CODE) {
            break;
        }
        if (answer[0] == CAN_CODE) {
            // The device was sending when our frame arrived; its frame comes
            // first and is not ours to keep.
            log::warning("!!!CANCODE");
            recvIncomingRequest();
        } else if (answer[0] == NACK_CODE) {
            log::debug("<< NACK");
        } else {
            return {RECV_NOACK};
        }
        if (tries >= retries) {
            return {RECV_NOACK};
        }
    }
    log::debug("<< ACK");
    SapiResult result = recvIncomingRequest();
    if (add_retcode) {
        result.insert(result.begin(), 0);
    }
    return result;
}

}  // namespace tav

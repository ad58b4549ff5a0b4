/*
 * Turns vendor operations into HCI commands and judges their answers. A public operation builds
 * its argument bytes and hands them to _send, which puts a CRC-16 in front, sends the frame
 * through hci_ and waits for the matching answer under one deadline. _test then checks that answer
 * layer by layer and puts the first failure into VendorAnswer::status, which the operations reduce
 * to a bool, a ProbeOutcome or an optional. One command is outstanding at a time, and matching an
 * answer to its command by opcode relies on that. Exceptions from the line during an exchange
 * become STATUS_TIMEOUT, so callers look at a status.
 */
#include "ble.h"

#include <cstdio>
#include <exception>

#include "aux/checksums.h"
#include "aux/exceptions.h"
#include "log/logging.h"

namespace tav {
namespace {

// Vendor answer payload: CRC-16 (2, low first), vendor status (2), data.
constexpr size_t kAnswerCrcSize = 2;
constexpr size_t kAnswerHeaderSize = 4;
constexpr uint8_t kCommandComplete = 0x0E;

// The CRC covers the arguments alone and goes low byte first: a CRC of 0x1234 is sent as 34 12. A
// command without arguments still carries these two bytes.
Bytes framedParameters(ByteView parameters) {
    const uint16_t crc = calcSigmaCRC16(CRC16_START, parameters, 0, parameters.size());
    Bytes framed{static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
    framed.insert(framed.end(), parameters.begin(), parameters.end());
    return framed;
}

// Bytes above 0x7F are dropped, not replaced: 41 FF 42 becomes "AB". probe() can then compare the
// text despite such bytes in the answer.
std::string asciiWithoutHighBytes(ByteView data) {
    std::string text;
    for (uint8_t byte : data) {
        if (byte <= 0x7F)
            text += static_cast<char>(byte);
    }
    return text;
}

// The opcode of a Command Complete that answers neither the command just sent
// nor the one whose answer it stands for (the soft reset's HCI Reset): the
// late answer of an earlier exchange, such as the last command of a run that
// was interrupted, still arriving when the next run begins. With one command
// outstanding it cannot be this command's answer. An answer carrying the
// sent opcode where another was due is this command's, and fails it.
std::optional<uint16_t> staleOpcode(uint16_t cmd, const HciResponse& response) {
    // Timeouts, other events and malformed completions are not stale: they go on to _test, which
    // gives each its own status. This also ends the loop in _send once the deadline yields a
    // failed response.
    if (response.status != BleStatus::STATUS_SUCCESS || response.event != kCommandComplete ||
        response.num != 1 || !response.parametr || response.parametr->empty()) {
        return std::nullopt;
    }
    const uint16_t opcode = response.parametr->front().opcode;
    if (opcode == cmd || opcode == BleClass::expectedOpcode(cmd)) {
        return std::nullopt;
    }
    return opcode;
}

void logStaleAnswer(uint16_t opcode) {
    if (!log::enabled(log::DEBUG))
        return;
    // The longest text is 40 characters plus the terminator, since a 16-bit opcode prints as four
    // digits.
    char line[48];
    std::snprintf(line, sizeof line, "dropped a stale answer for opcode 0x%04X", opcode);
    log::debug(line);
}

}  // namespace

BleClass::BleClass(PortFactory factory, Clock& clock) : hci_(std::move(factory), clock) {}

// While connected, a further call succeeds without looking at its arguments; changing port or baud
// rate takes a disconnect() first.
bool BleClass::connect(const std::string& portname, int baudrate) {
    if (connected_) {
        return true;
    }
    if (!hci_.connect(portname, baudrate)) {
        log::critical("Connect port fail");
        return false;
    }
    connected_ = true;
    return true;
}

// On failure connected_ stays set, so connect() keeps reporting the existing connection.
bool BleClass::disconnect() {
    if (!hci_.disconnect()) {
        log::critical("Disconnect - fail");
        return false;
    }
    connected_ = false;
    return true;
}

VendorAnswer BleClass::_send(uint16_t cmd, ByteView data) {
    try {
        if (!hci_.send(cmd, framedParameters(data))) {
            // More than one command packet can carry: nothing was sent.
            return VendorAnswer{.status = BleStatus::STATUS_WRONG_LEN_PAYLOAD};
        }
        // One deadline for the whole answer, however many stale events go first.
        const double deadline = hci_.answerDeadline();
        while (true) {
            HciResponse response = hci_.responseUntil(deadline);
            const std::optional<uint16_t> stale = staleOpcode(cmd, response);
            if (!stale) {
                return _test(cmd, response);
            }
            logStaleAnswer(*stale);
        }
    } catch (const std::exception&) {
        // The line failed mid-exchange (the port has logged why): no complete
        // answer came.
        return VendorAnswer{.status = BleStatus::STATUS_TIMEOUT};
    }
}

VendorAnswer BleClass::_test(uint16_t cmd, const HciResponse& response) const {
    VendorAnswer answer;
    answer.status = response.status;
    if (response.status != BleStatus::STATUS_SUCCESS) {
        return answer;
    }
    // Stored ahead of the checks below, so a rejected answer keeps its raw data and probe() can
    // tell a wrong answer from silence.
    answer.raw = response.raw;
    if (response.event != kCommandComplete) {
        answer.status = BleStatus::STATUS_UNKNOWN_EVENT;
        return answer;
    }
    if (response.num != 1 || !response.parametr || response.parametr->empty()) {
        answer.status = BleStatus::STATUS_INVALID_NUM;
        return answer;
    }
    const CommandCompleteParams& complete = response.parametr->front();
    const bool soft_reset = cmd == OPCODE_VENDOR_SOFT_RESET;
    if (complete.opcode != expectedOpcode(cmd)) {
        answer.status = BleStatus::STATUS_NO_CMP_KEY;
        return answer;
    }
    answer.opcode_status = complete.status;
    if (complete.status != 0) {
        answer.status = BleStatus::STATUS_LAST_STATUS;
        return answer;
    }
    const Bytes& payload = complete.payload;
    // The offset is clamped because subspan past the end is undefined: a 1-byte payload gives
    // offset 1 and an empty view.
    answer.vendor_status = static_cast<uint16_t>(
        tav_costruct_int(ByteView(payload).subspan(std::min(payload.size(), kAnswerCrcSize)), 2));
    // Four bytes or fewer leave an empty payload, not an absent one. It is filled in before the
    // CRC check, so callers must look at status first.
    answer.payload = payload.size() > kAnswerHeaderSize
                         ? Bytes(payload.begin() + kAnswerHeaderSize, payload.end())
                         : Bytes{};
    // A soft reset is answered by the completion of HCI Reset, which has no vendor CRC or status;
    // its zero completion status is enough.
    if (!soft_reset) {
        // Without its two CRC bytes an answer cannot be verified.
        if (payload.size() < kAnswerCrcSize) {
            answer.status = BleStatus::STATUS_INVALID_CRC;
            return answer;
        }
        const uint16_t crc =
            calcSigmaCRC16(CRC16_START, payload, kAnswerCrcSize, payload.size() - kAnswerCrcSize);
        if (crc != (payload[0] | payload[1] << 8)) {
            answer.status = BleStatus::STATUS_INVALID_CRC;
            return answer;
        }
        // Judged after the CRC, so a corrupted status is reported as a CRC failure and not as a
        // refusal by the device.
        if (*answer.vendor_status != 0) {
            answer.status = BleStatus::STATUS_LAST_STATUS_VENDOR;
            return answer;
        }
    }
    answer.status = BleStatus::STATUS_SUCCESS;
    return answer;
}

bool BleClass::test() {
    return probe().recognised;
}

ProbeOutcome BleClass::probe() {
    const VendorAnswer answer = _send(OPCODE_VENDOR_PROBE, {});
    ProbeOutcome outcome;
    outcome.status = answer.status;
    outcome.answered = answer.raw.has_value();
    outcome.recognised = answer.status == BleStatus::STATUS_SUCCESS && answer.payload &&
                         asciiWithoutHighBytes(*answer.payload) == PROBE_ANSWER_TEXT;
    return outcome;
}

// The shorter timeout stays set in hci_ afterwards and applies to later commands too; softReset(),
// by contrast, restores the old one.
ProbeOutcome BleClass::probeBriefly(double timeout) {
    hci_.setTimeout(timeout);
    hci_.shortenReadWait(timeout);
    return probe();
}

std::optional<BoardInfo> BleClass::getBoardInfo() {
    const VendorAnswer answer = _send(OPCODE_VENDOR_BOARD_INFO, {});
    if (answer.status != BleStatus::STATUS_SUCCESS || !answer.payload) {
        return std::nullopt;
    }
    return decodeBoardInfo(*answer.payload);
}

bool BleClass::writeNVM(uint32_t addr, ByteView data) {
    return writeNVMAnswer(addr, data).status == BleStatus::STATUS_SUCCESS;
}

// The address goes first, low byte first: 0x78000 becomes 00 80 07 00, then the data. Data too
// long for one packet gives STATUS_WRONG_LEN_PAYLOAD and nothing is written.
VendorAnswer BleClass::writeNVMAnswer(uint32_t addr, ByteView data) {
    Bytes parameters = tav_int_toarr(addr, 4);
    parameters.insert(parameters.end(), data.begin(), data.end());
    return _send(OPCODE_VENDOR_FLASH, parameters);
}

bool BleClass::softReset(double timeout) {
    const double saved = hci_.getTimeout();
    hci_.setTimeout(timeout);
    const VendorAnswer answer = _send(OPCODE_VENDOR_SOFT_RESET, {});
    // Reached after a line failure as well, because _send turns standard exceptions into a status.
    hci_.setTimeout(saved);
    return answer.status == BleStatus::STATUS_SUCCESS;
}

bool BleClass::sendAddress(uint16_t cmd, uint32_t value) {
    return _send(cmd, tav_int_toarr(value, 4)).status == BleStatus::STATUS_SUCCESS;
}

bool BleClass::bootloader(uint32_t addr) {
    return sendAddress(OPCODE_VENDOR_UPDATE_BOOTLOADER, addr);
}
bool BleClass::se(uint32_t addr) {
    return sendAddress(OPCODE_VENDOR_UPDATE_SE, addr);
}
bool BleClass::update(uint32_t addr) {
    return sendAddress(OPCODE_VENDOR_UPDATE, addr);
}
bool BleClass::uart(uint32_t uart) {
    return sendAddress(OPCODE_VENDOR_UART, uart);
}

bool BleClass::radiotest(uint8_t mode, uint8_t region, uint8_t ch, uint8_t power, uint32_t t) {
    Bytes parameters{mode, region, ch, power};
    // Unlike the addresses above, a duration of 1000 is sent as 00 00 03 E8.
    const Bytes duration = tav_int_toarr(t, 4, /*bInv=*/true);  // most significant first
    parameters.insert(parameters.end(), duration.begin(), duration.end());
    return _send(OPCODE_VENDOR_RAIL_MODEM, parameters).status == BleStatus::STATUS_SUCCESS;
}

}  // namespace tav

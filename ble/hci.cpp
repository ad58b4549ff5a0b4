/*
 * Carries command packets out through a Port and rebuilds event packets from the bytes that come
 * back. connect must have created a port before send or responseUntil is called, otherwise both
 * throw. A reading first hunts for the event indicator, then takes the header and the announced
 * number of bytes, and finally splits the packet into fields. Protocol failures come back as a
 * status, while exceptions from the port's reads and writes pass through to the caller.
 */
#include "hci.h"

#include <exception>

#include "aux/exceptions.h"
#include "aux/interruption.h"

namespace tav {
namespace {

// Indicator, event code, parameter length, then the Command Complete fields
// Num_HCI_Command_Packets, opcode (2) and status: 7 bytes at least.
constexpr size_t kEventHeaderSize = 3;
constexpr size_t kCommandCompleteMinSize = 7;

HciResponse failed(BleStatus status) {
    HciResponse response;
    response.status = status;
    return response;
}

// Needs at least 7 bytes, which responseUntil has checked. When num is not 1, parametr stays empty
// although the status is success, so callers must test it before use.
HciResponse decodeEvent(Bytes packet) {
    HciResponse response;
    response.event = packet[1];
    response.num = packet[3];
    if (packet[3] == 1) {
        CommandCompleteParams params;
        // The opcode travels low byte first: 0x03 then 0x0C gives 0x0C03.
        params.opcode = static_cast<uint16_t>(packet[4] | packet[5] << 8);
        params.status = packet[6];
        params.payload.assign(packet.begin() + kCommandCompleteMinSize, packet.end());
        response.parametr = std::vector<CommandCompleteParams>{std::move(params)};
    }
    // Moved last, because the payload above is copied out of packet.
    response.raw = std::move(packet);
    response.status = BleStatus::STATUS_SUCCESS;
    return response;
}

std::string openFailure(const Port& port) {
    return port.lastFailure().empty() ? std::string("the port did not open") : port.lastFailure();
}

}  // namespace

PortFactory defaultPortFactory() {
    return [](const std::string& portname, int baudrate) {
        return std::make_unique<Port>(portname, baudrate, false, true);
    };
}

HciProtocolInterface::HciProtocolInterface(PortFactory factory, Clock& clock)
    : factory_(std::move(factory)), clock_(clock) {}

bool HciProtocolInterface::connect(const std::string& portname, int baudrate) {
    connectFailure_.clear();
    try {
        // The earlier port is destroyed before the new one is created, so the two never exist side
        // by side.
        port_.reset();
        port_ = factory_(portname, baudrate);
        if (!port_->Open()) {
            connectFailure_ = openFailure(*port_);
            return false;
        }
        return true;
    } catch (const TAVSerialPortException&) {
        connectFailure_ = openFailure(*port_);
        return false;  // the port has logged why
    } catch (const std::exception& e) {
        // Creating the port failed (a malformed alias); nothing logged it yet.
        tavProcessException("Port", failureText(e));
        connectFailure_ = failureText(e);
        return false;
    }
}

bool HciProtocolInterface::disconnect() {
    if (!port_) {
        return false;
    }
    try {
        port_->Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool HciProtocolInterface::send(uint16_t cmd, ByteView data) {
    // The length travels in one byte, so a longer block could not be announced. As an example,
    // command 0xFF02 with two data bytes goes out as 01 02 FF 02 and then the data.
    if (data.size() > MAX_PARAMETERS) {
        return false;
    }
    Bytes packet;
    packet.reserve(4 + data.size());
    packet.push_back(hci_packet_type_command);
    packet.push_back(static_cast<uint8_t>(cmd & 0xFF));
    packet.push_back(static_cast<uint8_t>(cmd >> 8));
    packet.push_back(static_cast<uint8_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    if (!port_) {
        throw TAVSerialPortException("Port is not open");
    }
    return port_->Write(packet);
}

bool HciProtocolInterface::interrupted() const {
    return port_ && port_->interruption() && port_->interruption()->raised();
}

HciResponse HciProtocolInterface::response() {
    return responseUntil(answerDeadline());
}

void HciProtocolInterface::shortenReadWait(double seconds) {
    // Only ever lowers the wait; a port that already waits less keeps its setting.
    if (port_ && port_->getReadTimeout() > seconds)
        port_->setReadTimeout(seconds);
}

HciResponse HciProtocolInterface::responseUntil(double deadline) {
    if (!port_) {
        throw TAVSerialPortException("Port is not open");
    }

    // Hunt for the event indicator; anything else on the line is dropped.
    while (true) {
        // The clock is looked at only between reads, so a reading can outlast the deadline by the
        // wait of the read in progress.
        if (clock_.now() >= deadline) {
            return failed(BleStatus::STATUS_TIMEOUT);
        }
        const Bytes byte = port_->Read(1);
        if (!byte.empty() && byte[0] == hci_packet_type_event) {
            break;
        }
    }

    const Bytes header = port_->Read(2);
    if (header.size() < 2) {
        return failed(BleStatus::STATUS_WRONG_LEN);
    }
    Bytes packet{hci_packet_type_event, header[0], header[1]};
    const size_t total = kEventHeaderSize + header[1];
    packet.reserve(total);
    while (true) {
        // Tested before completeness, so a packet whose last byte arrives after the deadline still
        // counts as a timeout.
        if (clock_.now() >= deadline) {
            return failed(BleStatus::STATUS_TIMEOUT);
        }
        if (packet.size() >= total) {
            break;
        }
        const Bytes byte = port_->Read(1);
        if (byte.empty()) {
            return failed(BleStatus::STATUS_WRONG_LEN_PAYLOAD);
        }
        packet.push_back(byte[0]);
    }
    // A short event is refused only after it was read whole, so its bytes are not left on the line
    // for the next reading.
    if (packet.size() < kCommandCompleteMinSize) {
        return failed(BleStatus::STATUS_WRONG_LEN);
    }
    return decodeEvent(std::move(packet));
}

}  // namespace tav

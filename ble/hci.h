// HCI over the adapter's UART (H4 framing: one packet-type byte ahead of each
// packet): one command packet out, the next event packet back. Knows nothing
// of what the commands mean. One thread; one command outstanding at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "aux/clock.h"
#include "serialport/port.h"
#include "status.h"

namespace tav {

// The fields of a Command Complete event after its parameter length.
struct CommandCompleteParams {
    uint16_t opcode = 0;
    uint8_t status = 0;
    Bytes payload;  // the return parameters after the status byte
};

// One event reading. A failed reading holds `status` only.
struct HciResponse {
    BleStatus status = BleStatus::STATUS_SUCCESS;
    std::optional<uint8_t> event;
    std::optional<uint8_t> num;
    std::optional<std::vector<CommandCompleteParams>> parametr;  // only when num is 1
    std::optional<Bytes> raw;  // the whole event, indicator included
};

// Creates the port for a name and speed; tests hand in ports over fakes.
using PortFactory = std::function<std::unique_ptr<Port>(const std::string& portname, int baudrate)>;

// The real thing: a Port for the name (local or remote) that raises on failure.
PortFactory defaultPortFactory();

class HciProtocolInterface {
  public:
    static constexpr double TIMEOUT_RESPONSE_DEFAULT = 1.0;
    static constexpr uint8_t hci_packet_type_command = 0x01;
    static constexpr uint8_t hci_packet_type_event = 0x04;
    static constexpr size_t MAX_PARAMETERS = 255;

    explicit HciProtocolInterface(PortFactory factory = defaultPortFactory(),
                                  Clock& clock = systemClock());

    // Opens a new port (replacing any earlier one). False when creating or
    // opening it fails; the port logs its own failure.
    bool connect(const std::string& portname, int baudrate = Port::DEFAULT_BAUDRATE);
    // Why the last connect failed, in the port's words; empty after a success.
    const std::string& connectFailure() const { return connectFailure_; }
    // False when closing raised or no port was ever created.
    bool disconnect();

    // Writes one command packet. Parameters longer than 255 bytes do not fit
    // the length byte: nothing is written and false comes back. Port failures
    // propagate as TAVSerialPortException.
    bool send(uint16_t cmd, ByteView data);
    // Reads the next event packet within the answer timeout. Port failures
    // propagate as TAVSerialPortException.
    HciResponse response();
    // The same with a deadline of the caller's (on this transport's clock), so
    // that a caller that drops an event can read on within the answer time
    // of its command. A deadline already past gives STATUS_TIMEOUT at once.
    HciResponse responseUntil(double deadline);
    // When an answer expected from now on is late: now plus the answer timeout.
    double answerDeadline() const { return clock_.now() + timeout_; }

    void setTimeout(double timeout) { timeout_ = timeout; }
    double getTimeout() const { return timeout_; }
    // The port's wait for each read, for a line opened for a short look only
    // (the speed search): the answer timeout is looked at between reads, so
    // a short one needs short reads too. The port keeps it until it closes.
    void shortenReadWait(double seconds);

    // True when the port's exchanges end because the user interrupted.
    bool interrupted() const;

  private:
    PortFactory factory_;
    Clock& clock_;
    std::unique_ptr<Port> port_;
    double timeout_ = TIMEOUT_RESPONSE_DEFAULT;
    std::string connectFailure_;
};

}  // namespace tav

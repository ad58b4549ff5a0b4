// SerialAPICommand: the Z-Wave Serial API link over one serial port. Builds
// request frames, waits for the device's ACK, NAK or CAN and resends, receives
// and verifies the device's frames, acknowledges them and hands each one over
// as a result list of integers whose first element is a receive status.
//
// Protocol failures are results, never exceptions. Port failures surface as
// RECV_NOSOF or RECV_NOACK unless the port's raise-on-failure flag is set
// (setPortExcPolicy), in which case TAVSerialPortException passes through.
// One thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aux/bytes.h"
#include "aux/clock.h"
#include "aux/exceptions.h"
#include "sapi/sapi_frame.h"
#include "serialport/port.h"

namespace tav {

// Element 0 is a receive status; an accepted frame follows it (see
// recvIncomingRequest), a failure stands alone.
using SapiResult = std::vector<int>;

class SerialAPICommand {
  public:
    static constexpr uint8_t SOF_CODE = sapi::SOF_CODE;
    static constexpr uint8_t ACK_CODE = sapi::ACK_CODE;
    static constexpr uint8_t NACK_CODE = sapi::NACK_CODE;
    static constexpr uint8_t CAN_CODE = sapi::CAN_CODE;
    static constexpr uint8_t REQUEST_CODE = sapi::REQUEST_CODE;
    static constexpr uint8_t RESPONSE_CODE = sapi::RESPONSE_CODE;
    static constexpr size_t ADDITIONAL_SIZE = sapi::ADDITIONAL_SIZE;

    static constexpr int RECV_OK = 0;
    static constexpr int RECV_NOACK = 1;  // no byte, a foreign byte, or NAK/CAN on the last try
    static constexpr int RECV_INVALIDDATALEN = 2;  // a standard frame shorter than its LEN
    static constexpr int RECV_INVALIDCRC = 3;      // checksum or CRC-16 mismatch
    // Used only to refuse a request that no frame can carry (too long for a
    // standard frame with extended framing off, or for an extended one).
    static constexpr int RECV_WRONGDATA = 4;
    static constexpr int RECV_NOSOF = 5;  // no start byte in time, or no length byte
    static constexpr int RECV_INVALIDDATALEN_EXT =
        6;  // extended LEN missing, below 3, or body short

    static constexpr int DEFAULT_BAUDRATE = 230400;
    static constexpr int LEGACY_BAUDRATE_CODE = -1;  // stands for 115200
    static constexpr double DEFAULT_RCV_SOF_TIMEOUT = 3.5;
    // 5 bytes of address and size plus this many data bytes keep a write
    // request's standard LEN at or below 248.
    static constexpr size_t STANDARD_DATA_QUANTUM = 240;
    static constexpr int DEFAULT_TRIES = 3;

    // Creates a closed local or remote Port for the name (raise-on-failure
    // off). The owner opens and closes it through port(). Throws
    // std::invalid_argument only for an alias whose number is not a number.
    explicit SerialAPICommand(std::string_view portname, int baudrate = DEFAULT_BAUDRATE,
                              Clock& clock = systemClock());
    // Takes a ready, non-null port (tests, tools). The clock must outlive
    // the object.
    explicit SerialAPICommand(std::unique_ptr<Port> port, Clock& clock = systemClock());

    SerialAPICommand(const SerialAPICommand&) = delete;
    SerialAPICommand& operator=(const SerialAPICommand&) = delete;

    Port& port() { return *_port; }
    const std::string& portName() const { return _port_name; }
    int baudRate() const { return _baudrate; }

    void setRcvSofTimeout(double seconds) { rcv_sof_timeout = seconds; }
    double getRcvSofTimeout() const { return rcv_sof_timeout; }
    void enableExtAPI(bool enable = true) { _ext_api = enable; }
    bool extAPIEnabled() const { return _ext_api; }
    void setDataQuantum(size_t size) { _data_quantum = size; }
    // The quantum, capped at 240 while extended framing is off.
    size_t _getQuantumSize() const;
    void setPortExcPolicy(bool raise) { _port->setRaiseException(raise); }
    // Callback sequence number the next frame would carry.
    uint8_t seqNo() const { return _seq_no; }

    void sendAck();
    void sendNack();

    // True once a start-of-frame byte arrives within rcv_sof_timeout; other
    // bytes are dropped. May overrun by one port read timeout and one pause.
    bool waitSOF();

    // Receives one frame, answers it with ACK or NAK, and returns
    //   standard: [RECV_OK, LEN, type, function id, parameters...]
    //   extended: [RECV_OK, 0, LEN high, LEN low, type, function id, parameters...]
    // or a one-element failure. The frame type is not examined.
    SapiResult recvIncomingRequest();

    // Writes one request frame; with have_callback the current sequence number
    // follows the parameters. The sequence number steps after every frame
    // written. Returns false, writing nothing, when no frame can carry the
    // request (see RECV_WRONGDATA).
    bool sendData(uint8_t cmd, ByteView databuff, bool have_callback = false);

    // Drains pending input, sends the request, resends on NAK or CAN up to
    // `retries` sends in all (at least one), and returns the frame received
    // after the ACK. add_retcode puts a 0 in front of that result; the
    // unacknowledged [RECV_NOACK] and the refused [RECV_WRONGDATA] never
    // carry it.
    SapiResult sendCommandUnSz(uint8_t cmd, ByteView databuff, bool enabled_callback = false,
                               bool add_retcode = false, int retries = DEFAULT_TRIES);

    // One-line requests for the maker's boards; addresses and sizes big-endian.
    SapiResult readNVM(uint32_t addr, uint32_t size);
    SapiResult writeNVM(uint32_t addr, ByteView buff);
    SapiResult softReset();
    SapiResult checkBootImage(uint32_t addr = DEFAULT_BOOT_IMAGE_ADDR);
    SapiResult eraseDevNVM();
    SapiResult rescueInit();
    SapiResult rescueLearnMode(int timeout, int security);
    SapiResult rescueSetEventOutput(int on);
    SapiResult rescueSendData(int src_node_id, int dst_node_id, int tx_opts, int s2_key,
                              ByteView data_buff);
    // rcv_sof_timeout is PUSH_SKETCH_SOF_TIMEOUT for this request only.
    SapiResult pushSketch(uint32_t addr, uint32_t size, uint16_t crc16);
    SapiResult railTest(int mode, int region, int channel, int power, uint32_t timeout);
    // Repeats the freeze request until the board confirms it; retry_func is
    // told the tries left between tries. Leaves the port's read timeout at 2 s.
    bool freezeSketch(int retries = 50, const std::function<void(int)>& retry_func = {});
    SapiResult setFrequency(int freq);
    SapiResult getControllerInfo();
    SapiResult sendNIF(int node, int rxopts, int req_num);

    static constexpr uint32_t DEFAULT_BOOT_IMAGE_ADDR = 0x3A000;
    static constexpr double PUSH_SKETCH_SOF_TIMEOUT = 10.0;

  private:
    void drainInput();
    SapiResult recvStandard(uint8_t len);
    SapiResult recvExtended();
    SapiResult failReceive(int status);

    std::unique_ptr<Port> _port;
    Clock& _clock;
    std::string _port_name;
    int _baudrate;
    double rcv_sof_timeout = DEFAULT_RCV_SOF_TIMEOUT;
    bool _ext_api = false;
    size_t _data_quantum = STANDARD_DATA_QUANTUM;
    uint8_t _seq_no = 1;  // the first frame of a new link carries 1
};

}  // namespace tav

// One-line requests for the maker's boards. Addresses and sizes go out most
// significant byte first; small values are cut to their low 8 bits.
#include <utility>

#include "sapi/serial_api_command.h"

namespace tav {
namespace {

constexpr uint8_t FUNC_ID_GET_CONTROLLER_INFO = 0x07;
constexpr uint8_t FUNC_ID_SOFT_RESET = 0x08;  // also carries the board sub-commands below
constexpr uint8_t FUNC_ID_SEND_NIF = 0x12;
constexpr uint8_t FUNC_ID_READ_NVM = 0x2A;
constexpr uint8_t FUNC_ID_WRITE_NVM = 0x2B;
constexpr uint8_t FUNC_ID_SET_FREQUENCY = 0xF2;
constexpr uint8_t FUNC_ID_RAIL = 0xF8;

// Sub-commands of function 0x08.
constexpr uint8_t SUB_PUSH_SKETCH = 0x01;
constexpr uint8_t SUB_FREEZE_SKETCH = 0x02;
constexpr uint8_t SUB_CHECK_BOOT_IMAGE = 0x04;
constexpr uint8_t SUB_ERASE_NVM = 0x05;
constexpr uint8_t SUB_RESCUE_LEARN_MODE = 0x07;
constexpr uint8_t SUB_RESCUE_SEND_DATA = 0x08;
constexpr uint8_t SUB_RESCUE_EVENT_OUTPUT = 0x09;
constexpr uint8_t SUB_RESCUE_INIT = 0x0A;
// Sub-command of function 0xF8.
constexpr uint8_t SUB_RAIL_TEST = 0x0B;

constexpr size_t ADDR_BYTES = 3;
constexpr size_t SIZE_BYTES = 2;
constexpr size_t CRC_BYTES = 2;
constexpr size_t RAIL_TIMEOUT_BYTES = 4;

// The freeze loop polls with a short read wait and leaves the line at the
// wait the maintenance utilities expect afterwards.
constexpr double FREEZE_READ_TIMEOUT = 0.1;
constexpr double AFTER_FREEZE_READ_TIMEOUT = 2.0;
// The pause between tries. Windows sleeps in timer ticks of about 15.6 ms, so
// a 0.01 s pause there would be one tick or two; it pauses 0.05 s instead.
#ifdef _WIN32
constexpr double FREEZE_RETRY_PAUSE = 0.05;
#else
constexpr double FREEZE_RETRY_PAUSE = 0.01;
#endif

uint8_t low8(int value) {
    return static_cast<uint8_t>(value & 0xFF);
}

// Appends value as n bytes, most significant first.
void appendBigEndian(Bytes& out, int64_t value, size_t n) {
    const Bytes bytes = tav_int_toarr(value, n, true);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Restores a setting when the request is over, also when an exception from
// the port passes through.
template <typename Restore>
class OnExit {
  public:
    explicit OnExit(Restore restore) : restore_(std::move(restore)) {}
    ~OnExit() { restore_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

  private:
    Restore restore_;
};

}  // namespace

SapiResult SerialAPICommand::readNVM(uint32_t addr, uint32_t size) {
    Bytes params;
    appendBigEndian(params, addr, ADDR_BYTES);
    appendBigEndian(params, size, SIZE_BYTES);
    return sendCommandUnSz(FUNC_ID_READ_NVM, params);
}

SapiResult SerialAPICommand::writeNVM(uint32_t addr, ByteView buff) {
    Bytes params;
    appendBigEndian(params, addr, ADDR_BYTES);
    appendBigEndian(params, static_cast<int64_t>(buff.size()), SIZE_BYTES);
    params.insert(params.end(), buff.begin(), buff.end());
    return sendCommandUnSz(FUNC_ID_WRITE_NVM, params);
}

SapiResult SerialAPICommand::softReset() {
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, {});
}

SapiResult SerialAPICommand::checkBootImage(uint32_t addr) {
    Bytes params{SUB_CHECK_BOOT_IMAGE};
    appendBigEndian(params, addr, ADDR_BYTES);
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::eraseDevNVM() {
    const Bytes params{SUB_ERASE_NVM};
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::rescueInit() {
    const Bytes params{SUB_RESCUE_INIT};
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::rescueLearnMode(int timeout, int security) {
    const Bytes params{SUB_RESCUE_LEARN_MODE, low8(timeout), low8(security)};
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::rescueSetEventOutput(int on) {
    const Bytes params{SUB_RESCUE_EVENT_OUTPUT, low8(on)};
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::rescueSendData(int src_node_id, int dst_node_id, int tx_opts,
                                            int s2_key, ByteView data_buff) {
    Bytes params{SUB_RESCUE_SEND_DATA, low8(src_node_id), low8(dst_node_id), low8(tx_opts),
                 low8(s2_key)};
    params.insert(params.end(), data_buff.begin(), data_buff.end());
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::pushSketch(uint32_t addr, uint32_t size, uint16_t crc16) {
    Bytes params{SUB_PUSH_SKETCH};
    appendBigEndian(params, addr, ADDR_BYTES);
    appendBigEndian(params, size, SIZE_BYTES);
    appendBigEndian(params, crc16, CRC_BYTES);
    // The board checks the whole sketch before it answers.
    const double saved = rcv_sof_timeout;
    OnExit restore([&] { rcv_sof_timeout = saved; });
    rcv_sof_timeout = PUSH_SKETCH_SOF_TIMEOUT;
    return sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
}

SapiResult SerialAPICommand::railTest(int mode, int region, int channel, int power,
                                      uint32_t timeout) {
    Bytes params{SUB_RAIL_TEST, low8(mode), low8(region), low8(channel), low8(power)};
    appendBigEndian(params, timeout, RAIL_TIMEOUT_BYTES);
    return sendCommandUnSz(FUNC_ID_RAIL, params);
}

bool SerialAPICommand::freezeSketch(int retries, const std::function<void(int)>& retry_func) {
    _port->setReadTimeout(FREEZE_READ_TIMEOUT);
    OnExit restore([&] { _port->setReadTimeout(AFTER_FREEZE_READ_TIMEOUT); });
    const Bytes params{SUB_FREEZE_SKETCH};
    for (int left = retries; left > 0; --left) {
        const SapiResult answer = sendCommandUnSz(FUNC_ID_SOFT_RESET, params);
        // [RECV_OK, LEN, type, 0x08, 0x00, ...]: the board has frozen its sketch.
        if (answer.size() > 4 && answer[0] == RECV_OK && answer[3] == FUNC_ID_SOFT_RESET &&
            answer[4] == 0) {
            return true;
        }
        if (left > 1) {
            if (retry_func) {
                retry_func(left - 1);
            }
            _clock.sleep(FREEZE_RETRY_PAUSE);
        }
    }
    return false;
}

SapiResult SerialAPICommand::setFrequency(int freq) {
    const Bytes params{low8(freq)};
    return sendCommandUnSz(FUNC_ID_SET_FREQUENCY, params, false, true);
}

SapiResult SerialAPICommand::getControllerInfo() {
    return sendCommandUnSz(FUNC_ID_GET_CONTROLLER_INFO, {});
}

SapiResult SerialAPICommand::sendNIF(int node, int rxopts, int req_num) {
    const Bytes params{low8(node), low8(rxopts), low8(req_num)};
    return sendCommandUnSz(FUNC_ID_SEND_NIF, params);
}

}  // namespace tav

// The adapter's side of the Serial API, as it speaks after a radio test
// command and the soft reset that follows it. A byte-in, bytes-out state
// machine with no clock of its own: receive() takes what the host wrote and
// returns the adapter's immediate answer (ACK or NAK, then any response
// frame); poll() returns what time alone produces (packet notifications in
// MODEM mode, a NAK for a frame left unfinished). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "aux/bytes.h"
#include "request_reader.h"

namespace tav::sim {

// The radio test command the adapter was started with.
struct RadioTestParams {
    int mode = 4;  // 1 carrier, 2 PN9, 3 bit stream, 4 packet stream, 5 modem
    int region = 249;
    int channel = 11;
    int power = 180;
    uint32_t duration_ms = 1000;
};

inline constexpr int RADIO_TEST_MODE_MODEM = 5;

// What the adapter answers to a request frame instead of its ACK.
enum class AckFault {
    None,
    Nak,        // the host resends
    Can,        // CAN, then a frame of the adapter's own; the host takes it in and resends
    StrayByte,  // a byte that is neither ACK, NAK nor CAN
};

// How the adapter spoils the frames it sends.
enum class FrameFault {
    None,
    BadChecksum,  // last byte inverted
    Truncated,    // the last two bytes never go out
    LenOne,       // replaced by 01 01 FE: a valid frame with nothing but its LEN
};

// Each switch applies to the next N frames of its kind, then lapses; N = 1
// gives "on the first try".
struct SerialApiFaults {
    AckFault ack = AckFault::None;
    int ackTimes = 1;
    uint8_t strayByte = 0x42;
    FrameFault frame = FrameFault::None;
    int frameTimes = 1;
};

struct SerialApiAdapterOptions {
    double notificationInterval = 0.5;     // seconds between packet reports in MODEM mode
    std::optional<int> notificationLimit;  // none: report until reset
    uint8_t notificationStatus = 0x00;     // the byte before the channel index
    uint8_t channelIndex = 0;
    uint8_t rssi = 0xC4;
    double byteTimeout = 0.15;  // longest gap inside one host frame
};

class SerialApiAdapter {
  public:
    static constexpr uint8_t FUNC_ID_SERIAL_API_SOFT_RESET = 0x08;
    static constexpr uint8_t FUNC_ID_RADIO_RX_NOTIFICATION = 0x2A;
    static constexpr uint8_t FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER = 0x2B;
    // The one parameter of the adapter's answer to 0x2B: the packet went out.
    static constexpr uint8_t PACKET_SENT = 0x01;

    explicit SerialApiAdapter(RadioTestParams params, SerialApiAdapterOptions options = {});

    Bytes receive(ByteView bytes, double now);
    Bytes poll(double now);

    SerialApiFaults& faults() { return faults_; }
    const RadioTestParams& params() const { return params_; }
    bool isModem() const { return params_.mode == RADIO_TEST_MODE_MODEM; }

    // The host sent the closing soft reset; the adapter leaves Serial API mode.
    bool resetRequested() const { return reset_; }
    int notificationsSent() const { return notifications_sent_; }
    int hostAcks() const { return host_acks_; }
    int hostNaks() const { return host_naks_; }
    // The last kKeptRequests valid request frames, in order, faulted ones
    // included: a host that keeps talking does not grow the adapter.
    static constexpr size_t kKeptRequests = 1024;
    const std::deque<HostRequest>& requests() const { return requests_; }

  private:
    Bytes handle(const RequestReader::Event& event, double now);
    Bytes onRequest(const HostRequest& request, double now);
    Bytes answer(const HostRequest& request, double now);
    Bytes notification();
    Bytes emit(Bytes frame);
    void learnPacket(const HostRequest& request);

    RadioTestParams params_;
    SerialApiAdapterOptions options_;
    SerialApiFaults faults_;
    RequestReader reader_;
    Bytes packet_;
    bool notifying_ = false;
    double next_notification_ = 0;
    bool reset_ = false;
    int notifications_sent_ = 0;
    int host_acks_ = 0;
    int host_naks_ = 0;
    std::deque<HostRequest> requests_;
};

}  // namespace tav::sim

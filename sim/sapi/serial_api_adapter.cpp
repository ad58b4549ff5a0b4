/*
 * Plays the adapter's half of the Serial API by turning host bytes into requests and requests into
 * answers. receive() passes each byte through the reader; a valid frame is recorded, then either
 * met with an ack fault or acknowledged and answered. A packet write stores the packet that later
 * reports repeat, and in modem mode starts those reports, which poll() sends until a soft reset or
 * the limit. Frames built here leave through emit(), where frame faults are applied, while single
 * ACK, NAK and CAN bytes bypass it.
 */
#include "serial_api_adapter.h"

#include <algorithm>

#include "sapi/sapi_frame.h"

namespace tav::sim {
namespace {

// The 0x2B request: 3 address bytes and 2 length bytes, most significant
// first, then the packet the radio sends.
constexpr size_t WRITE_HEADER_BYTES = 5;
constexpr size_t WRITE_LENGTH_OFFSET = 3;

// A frame carrying LEN 1 and so nothing but its checksum.
const Bytes LEN_ONE_FRAME{sapi::SOF_CODE, 0x01, 0xFE};

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

SerialApiAdapter::SerialApiAdapter(RadioTestParams params, SerialApiAdapterOptions options)
    : params_(params), options_(options), reader_(options.byteTimeout) {}

Bytes SerialApiAdapter::receive(ByteView bytes, double now) {
    Bytes out;
    // Checked before the new bytes are fed, or they would be taken as the rest of the abandoned
    // frame.
    if (reader_.expire(now)) {
        out.push_back(sapi::NACK_CODE);
    }
    for (uint8_t byte : bytes) {
        if (const auto event = reader_.feed(byte, now)) {
            append(out, handle(*event, now));
        }
    }
    return out;
}

Bytes SerialApiAdapter::poll(double now) {
    Bytes out;
    if (reader_.expire(now)) {
        out.push_back(sapi::NACK_CODE);
    }
    const bool below_limit =
        !options_.notificationLimit || notifications_sent_ < *options_.notificationLimit;
    // A report is never cut into a host frame that is still arriving.
    if (notifying_ && below_limit && !reader_.inFrame() && now >= next_notification_) {
        append(out, notification());
        // Stepping from the due time keeps the rhythm when a poll is a little late. If a whole
        // interval was missed, the lost reports are dropped instead of sent in a burst: with 0.5
        // s, a report due at 1.0 and polled at 1.1 is followed by one at 1.5, but polled at 2.0 by
        // one at 2.5.
        next_notification_ += options_.notificationInterval;
        if (next_notification_ <= now) {
            next_notification_ = now + options_.notificationInterval;
        }
    }
    return out;
}

Bytes SerialApiAdapter::handle(const RequestReader::Event& event, double now) {
    switch (event.kind) {
        case RequestReader::Kind::Frame:
            return onRequest(event.request, now);
        case RequestReader::Kind::BadFrame:
            return {sapi::NACK_CODE};
        case RequestReader::Kind::HostAck:
            ++host_acks_;
            return {};
        case RequestReader::Kind::HostNak:
            ++host_naks_;
            return {};
        case RequestReader::Kind::HostCan:
        case RequestReader::Kind::Noise:
            return {};
    }
    return {};
}

Bytes SerialApiAdapter::onRequest(const HostRequest& request, double now) {
    if (requests_.size() == kKeptRequests) {
        requests_.pop_front();
    }
    requests_.push_back(request);
    // A faulted request is recorded but not carried out: it stores no packet and causes no reset
    // until the host sends it again with the fault used up.
    if (faults_.ack != AckFault::None && faults_.ackTimes > 0) {
        --faults_.ackTimes;
        switch (faults_.ack) {
            case AckFault::Nak:
                return {sapi::NACK_CODE};
            case AckFault::Can: {
                Bytes out{sapi::CAN_CODE};
                // This report counts towards notificationLimit and can itself be spoiled by a
                // frame fault.
                append(out, notification());
                return out;
            }
            case AckFault::StrayByte:
                return {faults_.strayByte};
            case AckFault::None:
                break;
        }
    }
    Bytes out{sapi::ACK_CODE};
    append(out, answer(request, now));
    return out;
}

// A request that matches neither case, a soft reset with parameters included, gets the bare ACK.
Bytes SerialApiAdapter::answer(const HostRequest& request, double now) {
    if (request.cmd == FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER) {
        learnPacket(request);
        // The radio sends the packet now and reports what it hears from here on.
        if (isModem() && !reset_) {
            notifying_ = true;
            next_notification_ = now + options_.notificationInterval;
        }
        const Bytes done{PACKET_SENT};
        return emit(sapi::encodeStandardFrame(sapi::RESPONSE_CODE, request.cmd, done));
    }
    if (request.cmd == FUNC_ID_SERIAL_API_SOFT_RESET && request.params.empty()) {
        notifying_ = false;
        reset_ = true;
        return emit(sapi::encodeStandardFrame(sapi::RESPONSE_CODE, request.cmd, {}));
    }
    return {};
}

// A write too short for its header clears the packet, so later reports carry only status, channel
// and RSSI.
void SerialApiAdapter::learnPacket(const HostRequest& request) {
    const Bytes& params = request.params;
    if (params.size() < WRITE_HEADER_BYTES) {
        packet_.clear();
        return;
    }
    // Length bytes 01 02 give 258. The packet is cut to what really came: 10 declared with 6
    // present stores 6.
    const size_t declared =
        static_cast<size_t>(params[WRITE_LENGTH_OFFSET]) << 8 | params[WRITE_LENGTH_OFFSET + 1];
    const size_t available = params.size() - WRITE_HEADER_BYTES;
    const auto first = params.begin() + WRITE_HEADER_BYTES;
    // The packet came in a standard frame, so a report of it fits one too.
    packet_.assign(first, first + static_cast<std::ptrdiff_t>(std::min(declared, available)));
}

Bytes SerialApiAdapter::notification() {
    Bytes payload{options_.notificationStatus, options_.channelIndex, options_.rssi};
    append(payload, packet_);
    ++notifications_sent_;
    return emit(
        sapi::encodeStandardFrame(sapi::REQUEST_CODE, FUNC_ID_RADIO_RX_NOTIFICATION, payload));
}

// Responses and reports draw on the same frameTimes count, in the order they are sent.
Bytes SerialApiAdapter::emit(Bytes frame) {
    if (faults_.frame == FrameFault::None || faults_.frameTimes <= 0) {
        return frame;
    }
    --faults_.frameTimes;
    switch (faults_.frame) {
        case FrameFault::BadChecksum:
            frame.back() ^= 0xFF;
            break;
        case FrameFault::Truncated:
            // A response without parameters has 5 bytes and keeps 3: start, length and type.
            frame.resize(std::max<size_t>(frame.size() - 2, 2));
            break;
        case FrameFault::LenOne:
            frame = LEN_ONE_FRAME;
            break;
        case FrameFault::None:
            break;
    }
    return frame;
}

}  // namespace tav::sim

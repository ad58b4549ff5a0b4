/*
 * Splits the host's byte stream into events with a three-state machine: a start byte leads to the
 * length, the length to the body, and the body's last byte to the checks and back to idle. feed()
 * does not look at the timeout itself, so the caller runs expire() before it feeds bytes that came
 * after a pause.
 */
#include "request_reader.h"

#include "aux/checksums.h"
#include "sapi/sapi_frame.h"

namespace tav::sim {
namespace {

// Type and function id besides the checksum: a shorter frame names no request.
constexpr uint8_t MIN_REQUEST_LEN = 3;

}  // namespace

bool RequestReader::expire(double now) {
    // A gap of exactly the timeout is still in time.
    if (state_ == State::Idle || now - last_byte_ <= byte_timeout_) {
        return false;
    }
    state_ = State::Idle;
    return true;
}

std::optional<RequestReader::Event> RequestReader::feed(uint8_t byte, double now) {
    last_byte_ = now;
    switch (state_) {
        case State::Idle:
            return idleByte(byte);
        case State::Length:
            // This adapter speaks standard frames only: a length byte 0
            // (an extended frame) is refused at once.
            if (byte == 0) {
                state_ = State::Idle;
                return Event{Kind::BadFrame, {}};
            }
            length_ = byte;
            body_.clear();
            state_ = State::Body;
            return std::nullopt;
        case State::Body:
            body_.push_back(byte);
            // The length counts the checksum but not itself: with length 3 the body is type,
            // function id and checksum.
            if (body_.size() < length_) {
                return std::nullopt;
            }
            state_ = State::Idle;
            return finishFrame();
    }
    return std::nullopt;
}

// These codes count as answers only between frames; inside a frame the same values are plain data.
std::optional<RequestReader::Event> RequestReader::idleByte(uint8_t byte) {
    switch (byte) {
        case sapi::SOF_CODE:
            state_ = State::Length;
            return std::nullopt;
        case sapi::ACK_CODE:
            return Event{Kind::HostAck, {}};
        case sapi::NACK_CODE:
            return Event{Kind::HostNak, {}};
        case sapi::CAN_CODE:
            return Event{Kind::HostCan, {}};
        default:
            return Event{Kind::Noise, {}};
    }
}

// The body holds at least one byte here because length 0 was refused, so taking off the checksum
// cannot underflow. The length byte is not in body_ and is therefore folded into the checksum
// separately.
RequestReader::Event RequestReader::finishFrame() {
    const ByteView covered = ByteView(body_).first(body_.size() - 1);
    const uint8_t checksum = Checksum(covered) ^ length_;
    if (checksum != body_.back() || length_ < MIN_REQUEST_LEN) {
        return Event{Kind::BadFrame, {}};
    }
    HostRequest request{body_[0], body_[1], Bytes(covered.begin() + 2, covered.end())};
    return Event{Kind::Frame, std::move(request)};
}

}  // namespace tav::sim

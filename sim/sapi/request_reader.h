// The adapter's receiver for what the host writes in Serial API mode: takes
// bytes one at a time, in any split, and reports whole request frames, frames
// that fail their checks, and the host's single-byte answers. Any error puts
// it back to waiting for a start byte.
#pragma once

#include <cstdint>
#include <optional>

#include "aux/bytes.h"

namespace tav::sim {

struct HostRequest {
    uint8_t type = 0;
    uint8_t cmd = 0;
    Bytes params;  // a callback byte, when the host sent one, is the last parameter
};

class RequestReader {
  public:
    enum class Kind { Frame, BadFrame, HostAck, HostNak, HostCan, Noise };
    struct Event {
        Kind kind;
        HostRequest request;  // filled for Frame only
    };

    // byte_timeout: the longest gap, in seconds, allowed inside one frame.
    explicit RequestReader(double byte_timeout) : byte_timeout_(byte_timeout) {}

    std::optional<Event> feed(uint8_t byte, double now);
    // Gives up a frame that has been silent longer than the byte timeout;
    // true when one was given up (the host is owed a NAK).
    bool expire(double now);
    bool inFrame() const { return state_ != State::Idle; }

  private:
    enum class State { Idle, Length, Body };

    std::optional<Event> idleByte(uint8_t byte);
    Event finishFrame();

    State state_ = State::Idle;
    uint8_t length_ = 0;
    Bytes body_;
    double last_byte_ = 0;
    double byte_timeout_;
};

}  // namespace tav::sim

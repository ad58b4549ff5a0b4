// Timing of a UART at a given speed, 10 bit times per byte (start bit, eight
// data bits, stop bit), for the pty driver's optional pacing. Receive and
// send run independently, as on a full-duplex line. Pure arithmetic on the
// times it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "aux/bytes.h"

namespace tav::sim {

inline constexpr double kBitsPerByte = 10.0;

double byteTime(int baud);

class LinePacer {
  public:
    struct TimedByte {
        uint8_t byte;
        double due;  // the moment its stop bit has left the wire
    };

    // Bytes that reached us at 'now' at 'baud': when the last of them has
    // wholly arrived. A burst cannot arrive faster than the line carries it,
    // nor before the previous burst has.
    double arrive(size_t count, double now, int baud);

    // Queues bytes that the adapter has ready at 'ready' to go out at 'baud'.
    void send(ByteView bytes, double ready, int baud);
    // Takes the queued bytes whose time has come.
    Bytes due(double now);
    // When the next queued byte is due; none with nothing queued.
    std::optional<double> nextDue() const;
    // When to put out the next group: the due time of the last byte due within
    // window seconds of the next one. Bytes are never released early; waking
    // once per group instead of once per byte saves the driver most of its
    // wake-ups at high speeds, and the group's last byte still leaves on time.
    std::optional<double> nextRelease(double window) const;
    size_t queued() const { return queue_.size(); }

  private:
    double receiveFree_ = 0;  // when the receive side has taken all it was given
    double sendFree_ = 0;     // when the send side has put out all it was given
    std::deque<TimedByte> queue_;
};

}  // namespace tav::sim

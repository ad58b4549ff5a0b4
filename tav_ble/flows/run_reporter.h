// What a run tells a machine-readable report beside its console lines: the
// board records it reads, the bytes of its transfers, the radio packets it
// receives and the failure line it prints. Every hook does nothing unless a
// report listens, so the flows call them unconditionally.
#pragma once

#include <cstdint>
#include <string_view>

#include "aux/bytes.h"
#include "board_info.h"

namespace tav {

class RunReporter {
  public:
    virtual ~RunReporter() = default;

    // A board record as read; `when` is "before", "after" or "info".
    virtual void board(std::string_view /*when*/, const BoardInfo& /*info*/) {}
    // The image file as the flow read it, whole (see BleClass::ImageObserver).
    virtual void image(ByteView /*file*/) {}
    // A flash transfer's progress in bytes (see BleClass::TransferObserver).
    virtual void transfer(uint64_t /*done*/, uint64_t /*total*/) {}
    // A received radio test packet, with the count of packets so far.
    virtual void radioPacket(int /*channel_index*/, int /*rssi*/, ByteView /*data*/,
                             int /*received*/) {}
    // A notification of another kind, with the count of those so far.
    virtual void radioUnknown(int /*failed*/) {}
    // A line the flow prints to say how it ended ("Generic Ble adapter",
    // "UART fail"), without its indentation.
    virtual void outcome(std::string_view /*line*/) {}
    // The line speed that -b auto found the adapter at.
    virtual void baudrateFound(int /*baudrate*/) {}
    // Why the run could not even start (the log itself is unusable).
    virtual void startFailure(std::string_view /*reason*/) {}
};

}  // namespace tav

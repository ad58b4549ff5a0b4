// After a radio test command and the soft reset that follows it, the adapter
// stops speaking HCI and speaks Serial API framing on the same line. The
// simulator hands the line to a SerialApiSide made by the factory it was
// given; without one it stays silent in that mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "aux/bytes.h"

namespace tav::sim {

// The radio test command's arguments.
struct RadioTestRequest {
    uint8_t mode = 0;
    uint8_t region = 0;
    uint8_t channel = 0;
    uint8_t power = 0;
    uint32_t durationMs = 0;
    bool operator==(const RadioTestRequest&) const = default;
};

class SerialApiSide {
  public:
    virtual ~SerialApiSide() = default;
    // Bytes from the tool, arrived at time now (seconds); gives the answer bytes.
    virtual Bytes receive(ByteView bytes, double now) = 0;
    // Output that time alone produces (unsolicited frames) up to now.
    virtual Bytes poll(double now) = 0;
    // When poll will next have something; none when only input brings output.
    virtual std::optional<double> nextEventTime() const { return std::nullopt; }
};

using SerialApiFactory = std::function<std::unique_ptr<SerialApiSide>(const RadioTestRequest&)>;

}  // namespace tav::sim

// A BleClass / HciProtocolInterface wired to a scripted line on a virtual
// clock, with helpers to build the adapter's answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "aux/checksums.h"
#include "ble.h"
#include "scripted_backend.h"
#include "virtual_clock.h"

namespace tav::test {

inline PortFactory scriptedFactory(std::shared_ptr<ScriptedLine> line, int* created = nullptr) {
    return [line, created](const std::string& name, int baudrate) {
        if (created)
            ++*created;
        line->settings.baudrate = baudrate;
        return std::make_unique<Port>(std::make_unique<ScriptedBackend>(line), name, baudrate,
                                      true);
    };
}

// Command Complete for `opcode` carrying a vendor answer: CRC, status, data.
inline Bytes vendorAnswer(uint16_t opcode, const Bytes& data, uint16_t vendor_status = 0) {
    Bytes body{static_cast<uint8_t>(vendor_status & 0xFF),
               static_cast<uint8_t>(vendor_status >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    const uint16_t crc = calcSigmaCRC16(CRC16_START, body, 0, body.size());
    Bytes event{0x04,
                0x0E,
                static_cast<uint8_t>(4 + 2 + body.size()),
                0x01,
                static_cast<uint8_t>(opcode & 0xFF),
                static_cast<uint8_t>(opcode >> 8),
                0x00,
                static_cast<uint8_t>(crc & 0xFF),
                static_cast<uint8_t>(crc >> 8)};
    event.reserve(event.size() + body.size());
    event.insert(event.end(), body.begin(), body.end());
    return event;
}

inline Bytes probeText() {
    const auto text = BleClass::PROBE_ANSWER_TEXT;
    return Bytes(text.begin(), text.end());
}

class BleFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        line->clock = &clock;
        ASSERT_TRUE(ble.connect("ttyTEST"));
        line->written.clear();
    }
    // Queues the answer to be read after the next write.
    void answerNext(Bytes answer) {
        line->onWrite = [answer = std::move(answer)](ByteView, ScriptedLine& l) {
            l.queue(answer);
            l.onWrite = nullptr;
        };
    }

    VirtualClock clock;
    std::shared_ptr<ScriptedLine> line = std::make_shared<ScriptedLine>();
    BleClass ble{scriptedFactory(line), clock};
};

}  // namespace tav::test

// Shared ground for the Serial API tests: a link over a scripted line on a
// virtual clock, frame builders that compute checksums on their own, and a
// capture of the log.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>

#include "aux/checksums.h"
#include "log/logging.h"
#include "sapi/serial_api_command.h"
#include "scripted_backend.h"
#include "virtual_clock.h"

namespace tav::test {

// A standard frame, either direction: 01 LEN type cmd params XOR.
inline Bytes standardFrame(uint8_t type, uint8_t cmd, const Bytes& params) {
    Bytes frame{0x01, static_cast<uint8_t>(params.size() + 3), type, cmd};
    frame.insert(frame.end(), params.begin(), params.end());
    uint8_t sum = 0xFF;
    for (size_t i = 1; i < frame.size(); ++i)
        sum ^= frame[i];
    frame.push_back(sum);
    return frame;
}

// An extended frame as a device sends it: 01 00 LEN(2) content CRC(2), where
// LEN = content + 3 and the CRC runs from 0xCC9C over the content.
inline Bytes deviceExtFrame(const Bytes& content) {
    const size_t len = content.size() + 3;
    Bytes frame{0x01, 0x00, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
    frame.insert(frame.end(), content.begin(), content.end());
    const uint16_t crc = calcSigmaCRC16(0xCC9C, content, 0, content.size());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline SapiResult asResult(const Bytes& bytes) {
    return SapiResult(bytes.begin(), bytes.end());
}

inline Bytes filled(size_t n, uint8_t first = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// Routes the process log into a string at DEBUG for one test.
class LogCapture {
  public:
    LogCapture() {
        log::configure(log::Settings{log::DEBUG, "%(levelname)s %(message)s", std::nullopt});
        log::setStreamForTesting(&text_);
    }
    ~LogCapture() {
        log::setStreamForTesting(nullptr);
        log::configure(log::Settings{});
    }
    std::string text() const { return text_.str(); }

  private:
    std::ostringstream text_;
};

// A link over an opened scripted line. Replies queued with replyToRequest()
// are handed to the line one by one as the link writes request frames, so
// the link's input drain cannot swallow them.
class SapiLink : public ::testing::Test {
  protected:
    void SetUp() override {
        line->clock = &clock;
        line->onWrite = [this](ByteView bytes, ScriptedLine& l) {
            if (!bytes.empty() && bytes[0] == 0x01 && !replies.empty()) {
                for (Bytes& piece : replies.front())
                    l.queue(std::move(piece));
                replies.pop_front();
            }
        };
        auto port = std::make_unique<Port>(std::make_unique<ScriptedBackend>(line), "ttySAPI0");
        ASSERT_TRUE(port->Open());
        startOps = line->operations;
        link = std::make_unique<SerialAPICommand>(std::move(port), clock);
    }

    void replyToRequest(std::deque<Bytes> pieces) { replies.push_back(std::move(pieces)); }
    double elapsed() { return clock.now() - start; }

    std::shared_ptr<ScriptedLine> line = std::make_shared<ScriptedLine>();
    VirtualClock clock;
    double start = clock.now();
    int startOps = 0;
    std::deque<std::deque<Bytes>> replies;
    std::unique_ptr<SerialAPICommand> link;
};

}  // namespace tav::test

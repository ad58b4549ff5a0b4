// Sits between the tool's Port and the simulated adapter and records each
// exchange as the tool's reader saw it: the command written, then every read
// (bytes asked for, bytes got, the clock after it). Replaying those reads
// into the tool's own HCI reader and vendor checks tells which layer turned
// an exchange down, without any counter in the tool itself.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ble.h"
#include "board_info.h"
#include "serialport/backend.h"
#include "serialport/port.h"
#include "virtual_clock.h"

namespace tav::test {

struct RecordedRead {
    size_t asked = 0;
    Bytes got;
    double after = 0;  // the clock when the read returned
};

struct RecordedExchange {
    uint16_t opcode = 0;
    double start = 0;  // the clock when the command was written
    std::vector<RecordedRead> reads;
};

class RecordingBackend final : public PortBackend {
  public:
    // inner does the work; clock and exchanges must outlive the backend.
    RecordingBackend(std::unique_ptr<PortBackend> inner, Clock& clock,
                     std::vector<RecordedExchange>& exchanges)
        : inner_(std::move(inner)), clock_(clock), exchanges_(exchanges) {}

    bool open(const LineSettings& settings, bool force) override {
        return inner_->open(settings, force);
    }
    bool connected() const override { return inner_->connected(); }
    bool write(ByteView bytes) override {
        // One HCI command packet per write: indicator, opcode low, opcode high.
        const uint16_t opcode =
            bytes.size() >= 3 ? static_cast<uint16_t>(bytes[1] | bytes[2] << 8) : 0;
        exchanges_.push_back(RecordedExchange{opcode, clock_.now(), {}});
        return inner_->write(bytes);
    }
    Bytes read(size_t n) override {
        Bytes got = inner_->read(n);
        if (!exchanges_.empty())
            exchanges_.back().reads.push_back(RecordedRead{n, got, clock_.now()});
        return got;
    }
    size_t inWaiting() override { return inner_->inWaiting(); }
    bool close() override { return inner_->close(); }
    void apply(const LineSettings& settings) override { inner_->apply(settings); }

  private:
    std::unique_ptr<PortBackend> inner_;
    Clock& clock_;
    std::vector<RecordedExchange>& exchanges_;
};

// Hands back one exchange's reads in order, moving the clock as they did.
// A read the recording does not have sets left (the exchange catches the
// failure it throws).
class ReplayBackend final : public PortBackend {
  public:
    ReplayBackend(const RecordedExchange& exchange, VirtualClock& clock, size_t& used, bool& left)
        : exchange_(exchange), clock_(clock), used_(used), left_(left) {}

    bool open(const LineSettings&, bool) override { return true; }
    bool connected() const override { return true; }
    bool write(ByteView) override { return true; }
    Bytes read(size_t n) override {
        if (used_ >= exchange_.reads.size() || exchange_.reads[used_].asked != n) {
            left_ = true;
            throw std::logic_error("the replay left the recorded reads");
        }
        const RecordedRead& read = exchange_.reads[used_++];
        clock_.advance(read.after - clock_.now());
        return read.got;
    }
    size_t inWaiting() override { return 0; }
    bool close() override { return true; }
    void apply(const LineSettings&) override {}

  private:
    const RecordedExchange& exchange_;
    VirtualClock& clock_;
    size_t& used_;
    bool& left_;
};

// Where an exchange ended.
enum class Verdict {
    Accepted,       // a valid answer the flow could use
    HciFraming,     // no complete event packet: timeout, short header or payload
    HciEvent,       // an event, but not a good Command Complete for this command
    VendorCrc,      // the answer's CRC-16 does not match
    VendorStatus,   // the adapter reports a failure (a damaged command it refused)
    AnswerContent,  // valid framing, unusable content (probe text, board record)
};
inline constexpr size_t kVerdicts = 6;

inline const char* verdictName(Verdict verdict) {
    static const char* const names[kVerdicts] = {"accepted",   "HCI framing",   "HCI event",
                                                 "vendor CRC", "vendor status", "answer content"};
    return names[static_cast<size_t>(verdict)];
}

inline Verdict verdictOf(BleStatus status) {
    switch (status) {
        case BleStatus::STATUS_SUCCESS:
            return Verdict::Accepted;
        case BleStatus::STATUS_TIMEOUT:
        case BleStatus::STATUS_WRONG_LEN:
        case BleStatus::STATUS_WRONG_LEN_PAYLOAD:
            return Verdict::HciFraming;
        case BleStatus::STATUS_INVALID_CRC:
            return Verdict::VendorCrc;
        case BleStatus::STATUS_LAST_STATUS_VENDOR:
            return Verdict::VendorStatus;
        default:
            return Verdict::HciEvent;
    }
}

struct Replayed {
    Verdict verdict = Verdict::Accepted;
    bool allReadsUsed = false;  // the replay took exactly the recorded reads
};

// Runs the tool's exchange (its reader, the dropping of late answers and its
// checks) over one recorded exchange.
inline Replayed replay(const RecordedExchange& exchange) {
    VirtualClock clock;
    clock.advance(exchange.start - clock.now());
    size_t used = 0;
    bool left = false;
    BleClass checker(
        [&](const std::string& name, int baudrate) {
            return std::make_unique<Port>(
                std::make_unique<ReplayBackend>(exchange, clock, used, left), name, baudrate, true);
        },
        clock);
    if (!checker.connect("replay", Port::DEFAULT_BAUDRATE))
        throw std::logic_error("the replay port did not open");
    checker.transport().setTimeout(exchange.opcode == BleClass::OPCODE_VENDOR_SOFT_RESET
                                       ? BleClass::SOFT_RESET_TIMEOUT
                                       : HciProtocolInterface::TIMEOUT_RESPONSE_DEFAULT);
    // The command's bytes go nowhere: only the reads are replayed.
    const VendorAnswer answer = checker._send(exchange.opcode, {});
    Replayed out{verdictOf(answer.status), used == exchange.reads.size() && !left};
    if (out.verdict == Verdict::Accepted && answer.payload) {
        // The probe compares the text without bytes above 0x7F, as the tool does.
        std::string text;
        for (const uint8_t byte : *answer.payload) {
            if (byte <= 0x7F)
                text += static_cast<char>(byte);
        }
        const bool unusable = (exchange.opcode == BleClass::OPCODE_VENDOR_PROBE &&
                               text != BleClass::PROBE_ANSWER_TEXT) ||
                              (exchange.opcode == BleClass::OPCODE_VENDOR_BOARD_INFO &&
                               !decodeBoardInfo(*answer.payload));
        if (unusable)
            out.verdict = Verdict::AnswerContent;
    }
    return out;
}

}  // namespace tav::test

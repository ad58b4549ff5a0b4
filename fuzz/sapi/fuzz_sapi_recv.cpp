// Feeds arbitrary device bytes to SerialAPICommand::recvIncomingRequest over a
// scripted line on a virtual clock, and checks what every receive promises:
// a known status, a result shaped like its frame, at most one answer byte,
// and a bounded wait.
//
// Input: byte 0 picks extended mode (bit 0) and how the rest is cut into
// reads (bits 1-3: pieces of 1..7 bytes, 0 for one piece); the rest is the
// line's input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sapi/serial_api_command.h"
#include "scripted_backend.h"
#include "virtual_clock.h"

namespace {

using tav::SapiResult;
using tav::SerialAPICommand;

constexpr int MAX_RECEIVES = 16;

void require(bool condition) {
    if (!condition)
        std::abort();
}

void checkShape(const SapiResult& result, bool ext) {
    require(!result.empty());
    const int status = result[0];
    require(status >= SerialAPICommand::RECV_OK &&
            status <= SerialAPICommand::RECV_INVALIDDATALEN_EXT &&
            status != SerialAPICommand::RECV_NOACK && status != SerialAPICommand::RECV_WRONGDATA);
    if (status != SerialAPICommand::RECV_OK) {
        require(result.size() == 1);
        return;
    }
    for (size_t i = 1; i < result.size(); ++i)
        require(result[i] >= 0 && result[i] <= 0xFF);
    require(result.size() >= 2);
    if (result[1] != 0) {
        require(result.size() == static_cast<size_t>(result[1]) + 1);
        return;
    }
    require(ext && result.size() >= 4);
    const size_t len = static_cast<size_t>(result[2]) << 8 | static_cast<size_t>(result[3]);
    require(len >= 3 && result.size() == len + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool ext = (data[0] & 0x01) != 0;
    const size_t piece = (data[0] >> 1) & 0x07;

    auto line = std::make_shared<tav::test::ScriptedLine>();
    tav::test::VirtualClock clock;
    line->clock = &clock;
    for (size_t at = 1; at < size;) {
        const size_t take = piece == 0 ? size - at : std::min(piece, size - at);
        line->queue(tav::Bytes(data + at, data + at + take));
        at += take;
    }
    auto port =
        std::make_unique<tav::Port>(std::make_unique<tav::test::ScriptedBackend>(line), "fuzz");
    port->Open();
    SerialAPICommand link(std::move(port), clock);
    link.enableExtAPI(ext);

    for (int i = 0; i < MAX_RECEIVES && !line->input.empty(); ++i) {
        const size_t written = line->written.size();
        const double start = clock.now();
        checkShape(link.recvIncomingRequest(), ext);
        require(line->written.size() - written <= 1);
        // Start-of-frame wait with its overrun, then at most three reads.
        require(clock.now() - start <= link.getRcvSofTimeout() + 1.0 + 0.2 + 3 * 1.0 + 1e-6);
    }
    return 0;
}

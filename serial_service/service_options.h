// The command line of tav_serial_service, and the limits that keep one
// client from taking more than its share of the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/logging.h"
#include "remote/connect_failure_text.h"

namespace tav::service {

// The clients' hint for a host named without a port uses the same one.
inline constexpr uint16_t DEFAULT_SERVICE_PORT = SERVICE_DEFAULT_PORT;

// A job's image comes in pieces; this long without one ends the job and
// frees its device. A piece is at most 512 KiB: a link of 150 kbit/s brings
// one within it.
inline constexpr std::chrono::seconds JOB_IMAGE_PIECE_WAIT{30};

struct ServiceLimits {
    // Sessions at once; more are answered "503 Service Unavailable". Only
    // connections past the handshake (the token checked) hold one.
    size_t maxClients = 32;
    // Connections still in their handshake. They hold no session, so that
    // nobody without the token can take the room of those with it; past
    // this many the oldest is closed, since each has the handshake limit to
    // finish anyway.
    size_t pendingHandshakes = 128;
    // Connection to a complete opening handshake (TLS included).
    std::chrono::milliseconds handshake{5000};
    // A session that holds no device and asks nothing this long is closed;
    // one whose peer stops answering pings for this long is dropped.
    std::chrono::milliseconds idle{60000};
    // One message from a client.
    size_t maxMessageBytes = 1 << 20;
    // Requests read and not yet answered; a client of the protocol has one
    // at a time.
    size_t maxQueuedRequestBytes = 2 << 20;
    // Answers and input waiting for a client that reads too slowly; beyond
    // this the client is dropped.
    size_t maxOutboxBytes = 4 << 20;
    // Log of a job waiting for a client that reads slowly; past it whole
    // records are dropped (and counted), the program never waits.
    size_t jobLogWaitBytes = 256 << 10;
    // A client whose job runs may leave the service's pings unanswered
    // (read nothing) this long before it is taken for gone and its job
    // cancelled: far longer than any job takes.
    std::chrono::milliseconds jobClientSilence{300000};
    // Reading from a client's device pauses while this much waits for it;
    // with one input message (about 21 KB) on top it must stay below the
    // outbox limit.
    size_t deviceReadPauseBytes = 256 << 10;
    // Bytes in one write request.
    size_t maxWriteBytes = 64 << 10;
    // A write must reach the device within its time on the wire plus this.
    std::chrono::milliseconds writeDeadline{5000};
    // Line speeds beyond this are no serial line's.
    uint64_t maxBaudrate = 4'000'000;
    // From a job's answer to the first piece of its image, and from piece
    // to piece (JOB_IMAGE_PIECE_WAIT but in tests).
    std::chrono::milliseconds imagePieceWait{JOB_IMAGE_PIECE_WAIT};
};

struct ServiceOptions {
    // Loopback unless told otherwise: the service hands out the machine's
    // serial devices to whoever connects.
    std::string address = "127.0.0.1";
    uint16_t port = DEFAULT_SERVICE_PORT;  // 0 picks a free port
    // Devices that may be opened although they have no USB identity
    // (pseudo-terminals, on-board UARTs).
    std::vector<std::string> allowed;
    // The secret every client must present; none: anyone may connect, which
    // only loopback (or an explicit noAuth) permits.
    std::optional<std::string> tokenFile;
    bool noAuth = false;
    // Origins a handshake may carry; browsers always send one, the tool none.
    std::vector<std::string> allowedOrigins;
    // Both or neither: the service then speaks wss://.
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    ServiceLimits limits;
    int logLevel = log::INFO;
    // Jobs (commands run here, next to a device): allowed unless turned
    // off, run with this tav_ble (default: the one beside the service).
    bool jobs = true;
    std::optional<std::string> tool;
};

// Either options to run with, or a text to print and an exit status (help:
// 0, usage error: 2, a token file --check-token-file refuses: 1).
struct OptionsOutcome {
    std::optional<ServiceOptions> options;
    std::string text;
    int status = 0;
};

std::string serviceUsage();
OptionsOutcome parseServiceOptions(std::span<const std::string_view> args);

// --check-token-file FILE: the check the service applies to its own
// --token-file, on its own. Under systemd the service reads a private copy
// of the token (a credential), so the unit runs this on the original file
// before the start: a file its group or others may read then stops the
// start. Nothing and 0 for a usable file, else the reason and 1, the
// status the service itself ends with on such a file.
OptionsOutcome checkTokenFile(const std::string& path);

}  // namespace tav::service

// The host information exchange: on a connection of its own, ask a remote
// serial-port service for its list of ports.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "remote/json_text.h"
#include "remote/ws_connection.h"

namespace tav {

struct HostInfoLimits {
    WsLimits connection;
    // The whole exchange, from connecting to the answer; a host that keeps
    // quiet counts as one that gave no answer.
    std::chrono::milliseconds total{3000};
};

// The value of "info" in the host's answer, or none when the host cannot be
// reached in time, sends no answer or an answer without "info". Runs on the
// calling thread's own event loop. Logs a proper answer, and at ERROR what
// the user must act on: a refused handshake, a certificate that does not
// verify, an unusable token or CA file (see ServiceStream::connect).
std::optional<Json> requestHostInfo(const std::string& host, const HostInfoLimits& limits = {});

// The same exchange, with why it failed in words that name the service
// (connect_failure_text.h) or saying that the answer held no port list; logs only a
// proper answer, leaving the failure to the caller.
struct HostInfoOutcome {
    std::optional<Json> info;
    std::string error;         // empty when info holds the list
    bool needsAction = false;  // see ServiceConnectError
};
HostInfoOutcome fetchHostInfo(const std::string& host, const HostInfoLimits& limits = {});

}  // namespace tav

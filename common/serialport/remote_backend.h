// The backend for "device@host": a serial device relayed by a remote
// serial-port service over WebSocket. While the port is open a worker thread
// runs an event loop with two tasks, a reader that fills the input and
// response queues from the service's messages and a sender that sends the
// queued requests; the caller's thread exchanges one request at a time with
// it. Closing the port stops the worker and joins it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "aux/clock.h"
#include "serialport/backend.h"

namespace tav {

class Port;

// A service that sends nothing for this long, not even the answer to the
// ping sent halfway through, is taken for gone: a host that stopped, crashed
// or left the network must not hold a run for ever.
inline constexpr std::chrono::milliseconds REMOTE_SILENCE_LIMIT{20000};

struct RemoteOptions {
    // How long a request waits for the connection to come up; also the TCP
    // connection's own limit. On the system clock the connection wakes the
    // wait; on any other clock (whose time may not be real) it looks every
    // connectPoll seconds of that clock.
    double connectWait = 3.0;
    double connectPoll = 0.1;
    // TLS and the opening WebSocket handshake, after the TCP connection (a
    // request stops waiting for them at the connect wait all the same).
    std::chrono::milliseconds openingLimit{5000};
    // The closing WebSocket handshake: bounds a close against a dead or
    // silent service.
    std::chrono::milliseconds handshakeLimit{1000};
    size_t maxMessageBytes = 1 << 20;
    // A service silent this long, a ping unanswered, is taken for gone.
    std::chrono::milliseconds silence = REMOTE_SILENCE_LIMIT;
    // Input bytes that may wait unread; a service that floods beyond this is
    // treated as broken and the connection is dropped.
    size_t maxQueuedInput = 4 << 20;
    // Times the caller's waits (connection, response, read); null means the
    // system clock.
    Clock* clock = nullptr;
};

// Creates the remote backend for the host; the port supplies its device
// name, response timeout, read timeout and raise-on-failure flag at each
// operation, so the backend must not outlive it.
std::unique_ptr<PortBackend> makeRemoteBackend(const std::string& host, const Port& owner,
                                               const RemoteOptions& options = {});

// A remote port for a device name used as given (no alias resolution), with
// chosen waits; for tests and tools.
std::unique_ptr<Port> makeRemotePort(const std::string& device, const std::string& host,
                                     const RemoteOptions& options, int baudrate = 115200,
                                     bool bRaiseEx = false);

}  // namespace tav

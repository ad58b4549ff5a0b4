// A TCP proxy on 127.0.0.1 that puts distance between a client and a server:
// every chunk it reads from either side is held for a fixed one-way delay
// before it is written to the other side, so a round trip through it takes
// the delay twice more than without it. Order is kept, nothing is merged or
// dropped, and both legs have Nagle's algorithm off so that no small write
// waits for an acknowledgement on top of the delay. An end of stream on one
// side reaches the other after the bytes before it (a half close).
//
// Everything runs on one thread of the proxy's own; the destructor stops it
// and closes every connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tav::bench {

class DelayProxy {
  public:
    // Forwards each connection made to port() to targetHost:targetPort.
    // Throws std::system_error when it cannot listen.
    DelayProxy(std::string targetHost, uint16_t targetPort, std::chrono::microseconds oneWayDelay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // The loopback port it listens on (chosen by the system).
    uint16_t port() const;
    // "127.0.0.1:PORT", as a remote port name takes it after '@'.
    std::string host() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tav::bench

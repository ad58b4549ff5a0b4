// tav_serial_service in-process on 127.0.0.1, serving a pseudo-terminal; a
// test adjusts its options before it starts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "log_capture.h"
#include "pty_pair.h"
#include "serial_service.h"
#include "serialport/port.h"

namespace tav::test {

// The condition runs on the calling thread about every 2 ms and is tested at least once, even with
// a limit of zero. A condition that blocks delays the deadline check.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct ServiceFixture : ::testing::Test {
    LogCapture log;
    PtyPair pty;
    std::unique_ptr<service::SerialService> server;
    std::thread runner;
    std::string host;

    // What a test changes in the service's options before it starts.
    virtual void adjust(service::ServiceOptions&) {}

    // Port 0 asks for a free port, so host can only be built from server->port(), after
    // construction and before the runner thread enters run().
    void SetUp() override {
        service::ServiceOptions options;
        options.port = 0;
        options.allowed = {pty.slavePath(), "/nonexistent/ttyX"};
        adjust(options);
        server = std::make_unique<service::SerialService>(options);
        host = "127.0.0.1:" + std::to_string(server->port());
        runner = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        // The order matters: stop() lets run() return, join() waits for that, and only then may
        // the object that the runner uses be destroyed.
        server->stop();
        runner.join();
        server.reset();
    }
    std::string portName() const { return pty.slavePath() + "@" + host; }
};

}  // namespace tav::test

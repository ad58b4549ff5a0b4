// The remote port: the queues, the worker thread and its two tasks, and the
// request exchange of a "device@host" Port.
//
// Threads: every public operation runs on the port's caller thread. The
// worker owns the WebSocket connection; the two threads share only the three
// queues (each under its own mutex), _soc and _stop_flag (atomics), the
// sender's wake-up and the connection's condition.
//
// Nothing waits longer than it must: a queued request wakes the sender, a
// response or input wakes the caller waiting for it, and the connection
// coming up wakes a request waiting for it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "queues/locked_queue.h"
#include "remote/json_text.h"
#include "remote/loop_wakeup.h"
#include "remote/ws_connection.h"
#include "serialport/backend.h"
#include "serialport/remote_backend.h"

namespace tav {

class Port;

class RemotePortBackend final : public PortBackend {
  public:
    RemotePortBackend(std::string host, const RemoteOptions& options);
    // Stops and joins a worker that is still running.
    ~RemotePortBackend() override;
    RemotePortBackend(const RemotePortBackend&) = delete;
    RemotePortBackend& operator=(const RemotePortBackend&) = delete;

    // The port whose settings the operations read; set before any of them.
    void attach(const Port& owner) { owner_ = &owner; }

    bool open(const LineSettings& settings, bool force) override;
    bool connected() const override { return _soc.load() != nullptr; }
    bool write(ByteView bytes) override;
    Bytes read(size_t n) override;
    size_t inWaiting() override;
    bool close() override;
    // The service learns speed and parity with the next open request.
    void apply(const LineSettings&) override {}
    // Why the last open did not come about: the reader's connect failure,
    // the service's refusal or no connection in time.
    std::string lastFailure() const override;

  private:
    struct Worker;  // the worker thread's connection objects

    void _createWSThread();
    void _stopWSThread();
    // One request and its response: (done, response), or (false, none) when
    // no connection came up, no response came or it was not a valid one. A
    // refusal's reason is logged with the action's name.
    std::pair<bool, std::optional<Json>> sendRequest(std::string_view action,
                                                     const std::string& text);
    // Waits until the connection is up or the connect wait has passed; true
    // when it is up.
    bool awaitConnection();
    // The worker's side: the connection is up (stream) or gone (null).
    void setConnection(ServiceStream* stream);
    // Raises "Sock closed" when the connection is gone and the port raises.
    void _checkSockStatus() const;
    // Records why the connection or the open failed (either thread).
    void setFailure(std::string text);
    bool hasFailure() const;
    // The service said the device failed (worker thread).
    void setDeviceFailure(std::string text);
    // Throws the device's failure, once the service has reported one.
    void throwIfDeviceFailed() const;
    // The input's pop, ended early by what no more input can follow: the
    // device gone at the service or the connection lost.
    std::optional<std::vector<uint8_t>> popInput(size_t n);

    void _ws_loop(boost::asio::io_context& loop);
    void _process_async_tasks(boost::asio::io_context& loop, Worker& worker);
    boost::asio::awaitable<void> _process_websock(Worker& worker);
    boost::asio::awaitable<void> _translateRequests(Worker& worker);
    boost::asio::awaitable<void> pushMessage(const std::string& text);

    std::string deviceName() const;
    std::string labels() const;  // "(device, host)" for the worker's lines
    Clock& clock() const { return options_.clock ? *options_.clock : systemClock(); }

    const Port* owner_ = nullptr;
    const std::string host_;
    const RemoteOptions options_;
    std::string worker_device_;  // the device name as the running worker knows it

    std::atomic<bool> _stop_flag{false};
    // The worker's connection while one is up; the caller's thread only ever
    // tests it for presence.
    std::atomic<ServiceStream*> _soc{nullptr};
    // Signalled when _soc is set, for a request waiting on the system clock.
    std::mutex connection_lock_;
    std::condition_variable connection_changed_;
    // Written by the worker (connect failures) and the caller's thread
    // (refusals); read by the caller's thread.
    mutable std::mutex failure_lock_;
    std::string failure_;
    std::atomic<bool> device_failed_{false};
    std::string device_failure_;  // under failure_lock_

    TavBuff<uint8_t> _input_buff;
    std::mutex _input_lock;
    TavBuff<std::string> _request_buff;
    std::mutex _request_lock;
    TavBuff<Json> _resp_buff;
    std::mutex _reponse_lock;

    std::unique_ptr<boost::asio::io_context> _event_loop;
    // Wakes the sender: a request was queued, or the stop was asked.
    std::unique_ptr<LoopWakeup> sender_wake_;
    std::optional<std::thread> _ws_thread;
};

}  // namespace tav

#include "remote/remote_port_backend.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "aux/exceptions.h"
#include "aux/interruption.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "queues/event_loop.h"
#include "remote/connect_failure_text.h"
#include "remote/remote_messages.h"
#include "serialport/port.h"

namespace tav {

RemotePortBackend::RemotePortBackend(std::string host, const RemoteOptions& options)
    : host_(std::move(host)), options_(options) {
    // The caller's thread works the queues; make sure it has its loop.
    tavSyncEventLoop();
}

RemotePortBackend::~RemotePortBackend() {
    _stopWSThread();
}

std::string RemotePortBackend::deviceName() const {
    return owner_->devName().value_or("None");
}

std::string RemotePortBackend::labels() const {
    return "(" + worker_device_ + ", " + host_ + ")";
}

void RemotePortBackend::_createWSThread() {
    if (_ws_thread) {
        return;
    }
    setFailure({});
    {
        std::lock_guard hold(failure_lock_);
        device_failure_.clear();
        device_failed_ = false;
    }
    _stop_flag = false;
    worker_device_ = deviceName();
    _event_loop = std::make_unique<boost::asio::io_context>(1);
    sender_wake_ = std::make_unique<LoopWakeup>(*_event_loop);
    // Named by itself: naming it from here races its end on Windows, where
    // a thread's name is freed as it ends (a refused connection ends it at
    // once), and the heap broke.
    _ws_thread.emplace([this, loop = _event_loop.get()] {
        pthread_setname_np(pthread_self(), "tav-ws-port");
        _ws_loop(*loop);
    });
    log::info("Started thread for (" + worker_device_ + " " + host_ + ")");
}

void RemotePortBackend::_stopWSThread() {
    if (!_ws_thread) {
        return;
    }
    _stop_flag = true;
    sender_wake_->notify();
    _ws_thread->join();
    _ws_thread.reset();
    sender_wake_.reset();
    _event_loop.reset();
}

void RemotePortBackend::setConnection(ServiceStream* stream) {
    {
        // Under the lock, so that a waiter between its test and its wait
        // cannot miss the change.
        std::lock_guard hold(connection_lock_);
        _soc = stream;
    }
    connection_changed_.notify_all();
}

void RemotePortBackend::setFailure(std::string text) {
    std::lock_guard hold(failure_lock_);
    failure_ = std::move(text);
}

bool RemotePortBackend::hasFailure() const {
    std::lock_guard hold(failure_lock_);
    return !failure_.empty();
}

// A read waiting for input looks at the failure between its steps.
void RemotePortBackend::setDeviceFailure(std::string text) {
    std::lock_guard hold(failure_lock_);
    device_failure_ = std::move(text);
    device_failed_ = true;
}

void RemotePortBackend::throwIfDeviceFailed() const {
    if (!device_failed_)
        return;
    std::lock_guard hold(failure_lock_);
    if (device_failure_ == DEVICE_GONE_REASON)
        throw PortGoneError(device_failure_);
    throw std::runtime_error(device_failure_);
}

std::string RemotePortBackend::lastFailure() const {
    {
        std::lock_guard hold(failure_lock_);
        if (!failure_.empty())
            return failure_;
    }
    if (_soc.load() == nullptr) {
        return connectFailureText(host_, {.stage = ConnectFailure::Stage::NoAnswer});
    }
    return {};
}

bool RemotePortBackend::awaitConnection() {
    Clock& waits = clock();
    const double deadline = waits.now() + options_.connectWait;
    const bool realTime = &waits == &systemClock();
    // A worker that failed (refused, no such host, a refusing service) has
    // nothing more to bring: no reason to sit out the rest of the wait.
    while (_soc.load() == nullptr) {
        const double left = deadline - waits.now();
        if (left <= 0 || hasFailure()) {
            return false;
        }
        const double step = std::min(options_.connectPoll, left);
        if (realTime) {
            std::unique_lock hold(connection_lock_);
            connection_changed_.wait_for(hold, std::chrono::duration<double>(step),
                                         [this] { return _soc.load() != nullptr || hasFailure(); });
        } else {
            waits.sleep(options_.connectPoll);  // time that may not be real: no wait on it
        }
    }
    return true;
}

namespace {

// A refusal may say why (the service adds "reason" to a done false
// response); a reason that is not text says nothing.
std::string refusalText(const std::string& host, std::string_view action, const std::string& device,
                        const Json& response) {
    const auto reason = response.find("reason");
    if (reason == response.end() || !reason->is_string()) {
        return {};
    }
    return requestRefusalText(host, action, device,
                              log::peerText(reason->get_ref<const std::string&>()));
}

}  // namespace

std::pair<bool, std::optional<Json>> RemotePortBackend::sendRequest(std::string_view action,
                                                                    const std::string& text) {
    if (!awaitConnection()) {
        return {false, std::nullopt};
    }
    try {
        // Responses carry no request id: whatever is queued now answers an
        // earlier request that gave up waiting.
        tavSyncClearBuff(_reponse_lock, _resp_buff);
        if (log::enabled(log::INFO))  // not worth its copy on every exchange otherwise
            log::info("sending request:" + text);
        tavSyncPushToBuff(_request_lock, _request_buff, std::array{text});
        sender_wake_->notify();
        const double timeout = owner_->networkResponseTimeout();
        auto response = tavSyncPopFromBuff(_reponse_lock, _resp_buff, 1, timeout, clock());
        if (!response) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%3.2f", timeout);
            log::error("NO response for request:" + text + " (Timeout:" + seconds + ")");
            return {false, std::nullopt};
        }
        Json answer = std::move(response->front());
        const bool done = responseDone(answer);
        if (!done) {
            std::string refusal = refusalText(host_, action, deviceName(), answer);
            if (!refusal.empty())
                log::error(refusal);
            setFailure(std::move(refusal));
        }
        return {done, std::move(answer)};
    } catch (const std::exception& e) {
        // The record names the request's function; the user reads what the
        // service did, once: in the open's own failure line, or here.
        const std::string why = failureText(e);
        log::debug("Port.__send_ws_request (" + deviceName() + ", " + host_ +
                   ")  exception:" + why);
        std::string told = protocolFailureText(host_, why);
        if (action != "open")
            log::error(told);
        setFailure(std::move(told));
        return {false, std::nullopt};
    }
}

void RemotePortBackend::_checkSockStatus() const {
    if (_soc.load() == nullptr && owner_->raiseException()) {
        throw TAVSerialPortException("Sock closed");
    }
}

bool RemotePortBackend::open(const LineSettings& settings, bool force) {
    _createWSThread();
    return sendRequest("open", openRequestText(settings.device, settings.baudrate, force,
                                               settings.evenParity))
        .first;
}

bool RemotePortBackend::write(ByteView bytes) {
    throwIfDeviceFailed();
    const bool done = sendRequest("write", writeRequestText(deviceName(), bytes)).first;
    _checkSockStatus();
    return done;
}

std::optional<std::vector<uint8_t>> RemotePortBackend::popInput(size_t n) {
    // The pop waits in steps this long, between which it looks whether
    // input can still come.
    constexpr double kLookAgain = 0.05;
    const Interruption* stop = owner_->interruption();
    Clock& waits = clock();
    const double deadline = waits.now() + owner_->getReadTimeout();
    while (true) {
        const double left = std::max(0.0, deadline - waits.now());
        auto values = tavSyncPopFromBuff(_input_lock, _input_buff, n, std::min(kLookAgain, left),
                                         waits, stop);
        if (values || left <= 0 || (stop && stop->raised()) || device_failed_ ||
            _soc.load() == nullptr) {
            return values;
        }
    }
}

Bytes RemotePortBackend::read(size_t n) {
    const Interruption* stop = owner_->interruption();
    auto values = popInput(n);
    if (!values && stop && stop->raised()) {
        throw InterruptedError();
    }
    if (!values)
        throwIfDeviceFailed();
    _checkSockStatus();
    if (!values) {
        log::info("timeout read from port:" + deviceName());
        return {};
    }
    return Bytes(values->begin(), values->end());
}

size_t RemotePortBackend::inWaiting() {
    const size_t waiting = tavSyncBuffSize(_input_lock, _input_buff);
    if (waiting == 0)
        throwIfDeviceFailed();
    _checkSockStatus();
    return waiting;
}

bool RemotePortBackend::close() {
    if (!_ws_thread) {
        return false;
    }
    if (owner_->isOpened()) {
        sendRequest("close", closeRequestText(deviceName()));
    }
    _stopWSThread();
    return true;
}

}  // namespace tav

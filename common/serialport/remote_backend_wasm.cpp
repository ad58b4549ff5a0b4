// "device@host" in the web version: a serial device relayed by a serial
// service, reached through the browser's WebSocket (remote/page_socket.h).
// The same messages and waits as the tool's own remote port, on the page's
// one thread: every wait hands the thread back to the browser, and the
// service's messages are taken in as the caller waits for them (a response,
// input bytes) or asks what has come (inWaiting).
#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>

#include "aux/clock.h"
#include "aux/exceptions.h"
#include "aux/interruption.h"
#include "aux/web_wait.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "remote/page_socket.h"
#include "remote/refusal_advice.h"
#include "remote/remote_messages.h"
#include "serialport/port.h"
#include "serialport/remote_backend.h"

namespace tav {
namespace {

// Once Cancel is pressed a wait on the connection ends at once; a request's
// wait for its answer goes on in steps this long.
constexpr double kCancelledStep = 0.01;

class PageRemoteBackend final : public PortBackend {
  public:
    PageRemoteBackend(std::string host, const RemoteOptions& options)
        : host_(std::move(host)), options_(options) {}

    void attach(const Port& owner) { owner_ = &owner; }

    bool open(const LineSettings& settings, bool force) override {
        socket_.reset();
        failure_.clear();
        deviceFailure_.reset();
        device_ = settings.device;
        log::info("connecting to service:" + host_);
        socket_.emplace(host_);
        if (!socket_->awaitOpen(options_.connectWait)) {
            failure_ = socket_->failureText();
            socket_.reset();
            return false;
        }
        log::info("connected to websocket service:" + host_);
        return request("open", openRequestText(settings.device, settings.baudrate, force,
                                               settings.evenParity));
    }

    bool connected() const override { return socket_ && socket_->isOpen(); }

    bool write(ByteView bytes) override {
        throwIfDeviceFailed();
        const bool done = request("write", writeRequestText(device_, bytes));
        checkConnection();
        return done;
    }

    Bytes read(size_t n) override {
        const Interruption* stop = owner_->interruption();
        const double deadline = systemClock().now() + owner_->getReadTimeout();
        takeMessages();
        while (input_.size() < n && socket_ && socket_->isOpen() && !deviceFailure_) {
            const double left = deadline - systemClock().now();
            if (left <= 0)
                break;
            const auto waited = socket_->wait(left);
            takeMessages();
            if (waited == PageSocket::Wait::Cancelled) {
                if (stop && stop->raised())
                    throw InterruptedError();
                webSleep(kCancelledStep, false);
            }
        }
        if (input_.size() < n) {
            throwIfDeviceFailed();
            checkConnection();
            log::info("timeout read from port:" + device_);
            return {};
        }
        Bytes bytes(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
        return bytes;
    }

    size_t inWaiting() override {
        takeMessages();
        if (input_.empty())
            throwIfDeviceFailed();
        checkConnection();
        return input_.size();
    }

    bool close() override {
        if (!socket_)
            return false;
        if (owner_->isOpened() && socket_->isOpen())
            request("close", closeRequestText(device_));
        socket_.reset();
        return true;
    }

    // The service learns speed and parity with the next open request.
    void apply(const LineSettings&) override {}

    std::string lastFailure() const override {
        if (!failure_.empty())
            return failure_;
        return "no answer from the serial service at " + host_ + " in time";
    }

  private:
    // Sends one request and waits for its response: done, or false when
    // there is no connection, no response in time or the service refused.
    bool request(std::string_view action, const std::string& text) {
        if (!socket_)
            return false;
        if (!socket_->isOpen()) {
            noteClosed();
            return false;
        }
        try {
            // Responses carry no request id: whatever came before answers an
            // earlier request that gave up waiting.
            takeMessages();
            responses_.clear();
            if (!socket_->isOpen()) {
                noteClosed();
                return false;
            }
            if (log::enabled(log::INFO))
                log::info("sending request:" + text);
            if (!socket_->send(text)) {
                noteClosed();
                return false;
            }
            const double timeout = owner_->networkResponseTimeout();
            const auto response = awaitResponse(timeout);
            if (!response && socket_->isClosed()) {
                // A service that refuses the page closes right after the
                // upgrade, saying why.
                const bool known = !failure_.empty();
                noteClosed();
                if (action != "open" && !known)
                    log::error(failure_);
                return false;
            }
            if (!response) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%3.2f", timeout);
                log::error("NO response for request:" + text + " (Timeout:" + seconds + ")");
                return false;
            }
            const bool done = responseDone(*response);
            if (!done)
                refused(action, *response);
            return done;
        } catch (const RemoteProtocolError& e) {
            brokeProtocol(action, e.what());
            return false;
        }
    }

    std::optional<Json> awaitResponse(double timeout) {
        const double deadline = systemClock().now() + timeout;
        while (responses_.empty() && socket_->isOpen()) {
            const double left = deadline - systemClock().now();
            if (left <= 0)
                break;
            if (socket_->wait(left) == PageSocket::Wait::Cancelled)
                webSleep(kCancelledStep, false);
            takeMessages();
        }
        if (responses_.empty())
            return std::nullopt;
        Json response = std::move(responses_.front());
        responses_.pop_front();
        return response;
    }

    // The service's messages that have come, into the response and input
    // queues. A message that breaks the protocol ends the connection.
    void takeMessages() {
        if (!socket_)
            return;
        while (auto text = socket_->take()) {
            ServiceMessage message;
            try {
                message = parseServiceMessage(*text);
            } catch (const RemoteProtocolError& e) {
                brokeProtocol("read", e.what());
                return;
            }
            if (message.response)
                responses_.push_back(std::move(*message.response));
            if (message.deviceFailure)
                deviceFailure_ = log::peerText(*message.deviceFailure);
            if (message.inputError) {
                brokeProtocol("read", *message.inputError);
                return;
            }
            if (message.input)
                input_.insert(input_.end(), message.input->begin(), message.input->end());
        }
    }

    void refused(std::string_view action, const Json& response) {
        const auto reason = response.find("reason");
        if (reason == response.end() || !reason->is_string())
            return;
        const std::string said = log::peerText(reason->get_ref<const std::string&>());
        failure_ = "the service at " + host_ + " refused to " + std::string(action) + " " +
                   device_ + ": " + said + refusalAdvice(host_, device_, said);
        log::error(failure_);
    }

    // The connection is closed, but kept: its failure is the one given here.
    void brokeProtocol(std::string_view action, const std::string& why) {
        failure_ = "the serial service at " + host_ + " broke the protocol: " + why;
        if (action != "open")
            log::error(failure_);
        socket_->close();
    }

    // Why the connection closed, unless it is known already.
    void noteClosed() {
        if (failure_.empty())
            failure_ = socket_->failureText();
    }

    void throwIfDeviceFailed() const {
        if (deviceFailure_)
            throw std::runtime_error(*deviceFailure_);
    }

    // Raises "Sock closed" when the connection is gone and the port raises.
    void checkConnection() const {
        if (!connected() && owner_->raiseException())
            throw TAVSerialPortException("Sock closed");
    }

    const Port* owner_ = nullptr;
    const std::string host_;
    const RemoteOptions options_;
    std::string device_;
    std::optional<PageSocket> socket_;
    std::deque<Json> responses_;
    std::deque<uint8_t> input_;
    std::optional<std::string> deviceFailure_;
    std::string failure_;
};

}  // namespace

std::unique_ptr<PortBackend> makeRemoteBackend(const std::string& host, const Port& owner,
                                               const RemoteOptions& options) {
    auto backend = std::make_unique<PageRemoteBackend>(host, options);
    backend->attach(owner);
    return backend;
}

std::unique_ptr<Port> makeRemotePort(const std::string& device, const std::string& host,
                                     const RemoteOptions& options, int baudrate, bool bRaiseEx) {
    auto backend = std::make_unique<PageRemoteBackend>(host, options);
    PageRemoteBackend& remote = *backend;
    auto port = std::make_unique<Port>(std::move(backend), device, baudrate, bRaiseEx);
    remote.attach(*port);
    return port;
}

}  // namespace tav

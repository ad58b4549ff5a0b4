/*
 * Serves one connected client, relaying a serial device or running a job for it. After the
 * handshake, run() reads requests into requests_, handleRequests answers them in order, and
 * answers and device input pass through send() into outbox_, which writeQueued empties. These
 * coroutines share the members without locks, so they must not run in parallel. An idle one waits
 * on a timer that never expires and is woken by cancelling it, then checks its condition again.
 * abort() ends them all through ended_, and state_.holders records which session has which device.
 */
#include "client_session.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <nlohmann/json.hpp>

#include "aux/exceptions.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "remote/remote_messages.h"
#include "service_response.h"

namespace tav::service {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Input is forwarded in messages of at most this many bytes.
constexpr size_t kMaxInputChunk = 4096;
// A client's action name echoed in an answer is cut to this length.
constexpr size_t kEchoedActionBytes = 64;
// Lines about one client's bad requests: a few, then a pause.
constexpr auto kRequestLogInterval = std::chrono::seconds(10);
constexpr size_t kRequestLogBurst = 20;

// A missing key and a value of another type both give nothing, so callers need one test and no
// exception is thrown.
std::optional<std::string> textParam(const Json& params, const char* key) {
    const auto value = params.find(key);
    if (value == params.end() || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// Only a JSON true counts; an absent key, 1 or "true" all read as false.
bool flagParam(const Json& params, const char* key) {
    const auto value = params.find(key);
    return value != params.end() && value->is_boolean() && value->get<bool>();
}

// The values of buff, or none when it is not a list of bytes.
std::optional<Bytes> bytesParam(const Json& params) {
    const auto buff = params.find("buff");
    if (buff == params.end() || !buff->is_array())
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(buff->size());
    for (const Json& value : *buff) {
        // The JSON parser marks non-negative integers as unsigned, so [0, 255] gives two bytes,
        // while -1, 1.5 and 256 each reject the whole list.
        if (!value.is_number_unsigned() || value.get<uint64_t>() > 255)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value.get<uint64_t>()));
    }
    return bytes;
}

std::string inputMessage(const std::string& device, std::span<const uint8_t> bytes) {
    Json params = Json::object();
    params["device"] = device;
    // Each byte becomes a decimal number, so 41 0A hex is sent as 65 and 10. The outbox limits
    // count this longer text, not the device's raw bytes.
    params["buff"] = Json::array();
    for (const uint8_t byte : bytes)
        params["buff"].push_back(byte);
    Json message = Json::object();
    message["action"] = "input";
    message["params"] = std::move(params);
    return wireJsonText(message);
}

}  // namespace

// Members are initialised in the order of their declaration, so transport_ has to be declared
// ahead of the timers, which take their executor from it.
ClientSession::ClientSession(std::unique_ptr<Transport> transport, std::string peer,
                             ServiceState& state)
    : transport_(std::move(transport)),
      state_(state),
      peer_(std::move(peer)),
      wake_(transport_->executor()),
      resume_(transport_->executor()),
      requestReady_(transport_->executor()),
      handshakeGuard_(transport_->executor()),
      idle_(transport_->executor()),
      requestLog_(kRequestLogInterval, kRequestLogBurst) {}

ClientSession::~ClientSession() = default;

void ClientSession::start() {
    // run() calls shared_from_this(), so a shared_ptr must own the session before start() is
    // called.
    asio::co_spawn(transport_->executor(), run(), asio::detached);
}

void ClientSession::abort() {
    // abort() runs again when run() unwinds after an earlier abort, so whatever is added here must
    // bear repetition. The release does nothing once the device is gone.
    releaseDevice("session ended");
    if (job_)
        job_->cancel("connection lost");
    // The coroutines woken below test this flag to leave their loops. Without it they would just
    // go back to waiting.
    ended_ = true;
    wake_.cancel();
    resume_.cancel();
    requestReady_.cancel();
    handshakeGuard_.cancel();
    idle_.cancel();
    transport_->abort();
}

asio::awaitable<void> ClientSession::run() {
    // The coroutine is detached and otherwise holds a bare this pointer; the shared pointer keeps
    // the session alive until it returns.
    auto self = shared_from_this();
    std::string reason = "closed";
    try {
        if (co_await openingHandshake()) {
            accepted_ = true;
            log::info("client connected: " + peer_);
            // Set before watchIdle starts, because that coroutine computes its first deadline from
            // it.
            lastRequest_ = std::chrono::steady_clock::now();
            asio::co_spawn(transport_->executor(), writeQueued(), asio::detached);
            asio::co_spawn(transport_->executor(), watchIdle(), asio::detached);
            asio::co_spawn(transport_->executor(), handleRequests(), asio::detached);
            // Reading happens in this coroutine itself, so a lost or closed connection arrives
            // here as an exception and leads to the cleanup below.
            co_await serveRequests();
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() != websocket::error::closed)
            reason = e.code().message();
    } catch (const std::exception& e) {
        reason = failureText(e);
    }
    // Releasing first puts this reason in the log; abort() would otherwise log the more general
    // one. If the session was aborted earlier, nothing is left to release.
    releaseDevice("client gone");
    abort();
    if (accepted_)
        log::info("client disconnected: " + peer_ + " (" + reason + ")");
}

// The TLS and WebSocket handshakes share one time limit: a client that
// connects and never completes them is cut off.
asio::awaitable<bool> ClientSession::openingHandshake() {
    // The callback holds a weak pointer so that a pending timer does not keep a finished session
    // alive. Cancelling the timer calls back with an error, which is why ec is tested before
    // aborting.
    std::weak_ptr<ClientSession> weak = shared_from_this();
    handshakeGuard_.expires_after(state_.limits.handshake);
    handshakeGuard_.async_wait([weak](boost::system::error_code ec) {
        if (auto session = weak.lock(); session && !ec)
            session->abort();
    });
    UpgradeRequest request;
    co_await transport_->readUpgrade(request);
    // Room is looked at only once the client has shown it may come in.
    std::optional<Refusal> refusal = state_.policy.check(request);
    // This session takes its slot further down, hence the >=: with a limit of 8 it gets in while 7
    // slots are held and is refused at 8.
    if (!refusal && state_.sessionsHoldingSlots() >= state_.limits.maxClients) {
        refusal =
            Refusal{beast::http::status::service_unavailable,
                    "too many clients (" + std::to_string(state_.limits.maxClients) + " at once)"};
    }
    if (refusal) {
        state_.throttle.write(log::ERROR, "refused",
                              "refused client " + peer_ + ": " + refusal->reason);
        if (HandshakePolicy::fromPage(request))
            co_await transport_->refuseOpened(request, *refusal, state_.limits);
        else
            co_await transport_->refuse(request, *refusal);
        // Cancelled only after the refusal has gone out, so a client that does not take it is cut
        // off by the same limit.
        handshakeGuard_.cancel();
        co_return false;
    }
    // Set before accept() suspends. Other clients may be checked during that wait, and they have
    // to find this slot taken.
    holdsSlot_ = true;
    co_await transport_->accept(request, state_.limits);
    handshakeGuard_.cancel();
    co_return true;
}

// Messages are read as they come, so that pings are answered even while a
// request waits for a slow device; requests are handled one at a time, in
// order. A client that runs far ahead of its answers is dropped.
asio::awaitable<void> ClientSession::serveRequests() {
    beast::flat_buffer buffer;
    while (!ended_) {
        co_await transport_->read(buffer);
        lastRequest_ = std::chrono::steady_clock::now();
        std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        // requestBytes_ still includes the request being handled. With a limit of 1000 and 600
        // bytes in hand, a message of 400 is queued and one of 401 drops the client.
        if (requestBytes_ + text.size() > state_.limits.maxQueuedRequestBytes) {
            log::error("client " + peer_ + " sends requests faster than they are answered; " +
                       "dropping it");
            abort();
            break;
        }
        requestBytes_ += text.size();
        requests_.push_back(std::move(text));
        // Wakes handleRequests if it is waiting. If it is busy the cancel has no effect, and it
        // finds the new entry on its next pass.
        requestReady_.cancel();
    }
}

asio::awaitable<void> ClientSession::handleRequests() {
    auto self = shared_from_this();
    while (!ended_) {
        if (requests_.empty()) {
            requestReady_.expires_at(asio::steady_timer::time_point::max());
            // as_tuple returns the cancellation as a value; as an exception it would end this
            // coroutine at the first wake-up.
            co_await requestReady_.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Moved into this frame because handle() keeps a reference to it while it is suspended.
        const std::string text = std::move(requests_.front());
        requests_.pop_front();
        co_await handle(text);
        requestBytes_ -= text.size();
    }
}

asio::awaitable<void> ClientSession::writeQueued() {
    auto self = shared_from_this();
    while (!ended_) {
        if (outbox_.empty()) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Messages leave one at a time in queue order, since this loop awaits each write before
        // taking the next.
        const std::string text = std::move(outbox_.front());
        outbox_.pop_front();
        if (!co_await transport_->write(text))
            break;
        // Subtracted after the write, so the limits also count the message on its way. Falling
        // below the pause level wakes relayInput.
        outboxBytes_ -= text.size();
        if (outboxBytes_ < state_.limits.deviceReadPauseBytes)
            resume_.cancel();
        // The job sees outboxBytes_ through a callback, and this call lets it continue now that
        // the count has dropped.
        if (job_)
            job_->pump();
    }
}

// Pings find dead peers; a live one that holds no device and asks for
// nothing has no business keeping a session.
asio::awaitable<void> ClientSession::watchIdle() {
    auto self = shared_from_this();
    while (!ended_) {
        // A new request moves lastRequest_ but not the running timer. With a limit of 60 s and
        // requests at 0 and 40, the loop wakes at 60, finds the limit not reached and waits until
        // 100.
        idle_.expires_at(lastRequest_ + state_.limits.idle);
        co_await idle_.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ended_)
            break;
        // A job's output still on its way (to a client that reads slowly)
        // keeps the session too: closing it would lose the job's end.
        const bool busy = device_ || !requests_.empty() ||
                          (job_ && (job_->active() || job_->sending())) || !outbox_.empty();
        if (!busy && std::chrono::steady_clock::now() >= lastRequest_ + state_.limits.idle) {
            log::info("client " + peer_ + " idle; closing it");
            abort();
        } else if (busy) {
            // Restarts the period, so idle time counts from the last busy check. Otherwise the
            // deadline would stay in the past and the loop would spin.
            lastRequest_ = std::chrono::steady_clock::now();
        }
    }
}

// Reading pauses while the client has a full outbox: a device that talks
// faster than its client reads fills the driver's buffer, not the service.
asio::awaitable<void> ClientSession::relayInput(std::shared_ptr<DeviceLink> device) {
    auto self = shared_from_this();
    std::array<uint8_t, kMaxInputChunk> chunk{};
    // Every successful open starts its own relay. The comparison ends an old one once the session
    // has released its device or opened another.
    while (!ended_ && device_ == device) {
        if (outboxBytes_ >= state_.limits.deviceReadPauseBytes) {
            resume_.expires_at(asio::steady_timer::time_point::max());
            co_await resume_.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        const auto [ec, size] = co_await device->readSome(chunk);
        // Checked again because the device may have been released during the read; what was read
        // then is no longer forwarded.
        if (ended_ || device_ != device)
            break;
        if (ec == asio::error::operation_aborted && device->isOpen())
            continue;  // a late write cancelled the read, not the device
        if (ec) {
            deviceFailed(ec);
            break;
        }
        send(inputMessage(device->device(), std::span(chunk.data(), size)));
    }
}

void ClientSession::dropSlowReader() {
    if (ended_)
        return;
    log::error("client " + peer_ + " reads too slowly; dropping it");
    abort();
}

void ClientSession::send(std::string text) {
    if (ended_)
        return;
    // Reaching deviceReadPauseBytes only pauses the relay; answers still add to the outbox, and
    // this higher check drops the client. A single message over the limit does so even when the
    // outbox is empty.
    if (outboxBytes_ + text.size() > state_.limits.maxOutboxBytes) {
        dropSlowReader();
        return;
    }
    outboxBytes_ += text.size();
    outbox_.push_back(std::move(text));
    wake_.cancel();
}

asio::awaitable<void> ClientSession::handle(const std::string& text) {
    const Json request = parseWireJson(text);
    const auto action = request.is_object() ? request.find("action") : request.end();
    if (request.is_discarded() || !request.is_object() || action == request.end() ||
        !action->is_string()) {
        // No answer is sent, because without a usable action there is no name to put into one.
        requestLog_.write(log::ERROR, "malformed",
                          "malformed request from " + peer_ + ": " + log::peerText(text));
        co_return;
    }
    const std::string name = action->get<std::string>();
    const auto params = request.find("params");
    // Lives in this frame because answer() receives a reference and may suspend. Missing or
    // mistyped params thus become an empty object, which the actions then check for their own
    // fields.
    const Json noParams = Json::object();
    std::optional<Json> reply;
    try {
        reply = co_await answer(
            name, params != request.end() && params->is_object() ? *params : noParams);
    } catch (const std::exception& e) {
        // A failure ends this request, not the session. The details go to the log, and the client
        // hears only "failed".
        requestLog_.write(log::ERROR, "failed",
                          "request from " + peer_ + " failed: " + log::peerText(failureText(e)));
        reply = response(name.substr(0, kEchoedActionBytes), false, "failed");
    }
    if (reply)
        send(wireJsonText(*reply));
}

asio::awaitable<std::optional<Json>> ClientSession::answer(const std::string& action,
                                                           const Json& params) {
    if (action == "info") {
        Json info = Json::object();
        info["info"] = state_.devices.offeredPorts();
        co_return info;
    }
    if (action == "open")
        co_return openDevice(params);
    if (action == "write")
        co_return co_await writeDevice(params);
    if (action == "close")
        co_return co_await closeDevice(params);
    if (HostJob::isJobAction(action))
        co_return answerJob(action, params);
    requestLog_.write(log::ERROR, "unknown",
                      "unknown request '" + log::peerText(action) + "' from " + peer_);
    co_return response(action.substr(0, kEchoedActionBytes), false, "unknown action");
}

Json ClientSession::openDevice(const Json& params) {
    // This function never suspends, so no other coroutine on the executor gets between the busy
    // checks and the new entry in state_.holders. A co_await added in between would open that gap.
    const auto device = textParam(params, "device");
    if (!device)
        return response("open", false, "no device");
    // The default applies only when no baudrate is given; a present but invalid one is refused.
    // maxBaudrate must fit an int for the cast below.
    int baudrate = 115200;
    if (const auto rate = params.find("baudrate"); rate != params.end()) {
        if (!rate->is_number_unsigned() || rate->get<uint64_t>() == 0 ||
            rate->get<uint64_t>() > state_.limits.maxBaudrate) {
            return response("open", false, "invalid baudrate");
        }
        baudrate = static_cast<int>(rate->get<uint64_t>());
    }
    const std::string shown = log::peerText(*device);
    const DeviceAccess::Choice choice = state_.devices.choose(*device);
    if (!choice.number) {
        log::error("refused to open " + shown + " for " + peer_ + ": " + choice.refusal);
        return response("open", false, choice.refusal);
    }
    // The busy checks compare device numbers, not names, so two paths with the same number count
    // as one device.
    const dev_t number = *choice.number;
    if (job_ && job_->active())
        return response("open", false, "a job runs on this connection");
    if (const auto job = state_.jobs.find(number);
        job != state_.jobs.end() && !job->second.expired()) {
        return response("open", false, "device busy");  // a job is never taken over
    }
    // operator[] may add an empty entry here. It locks to null and so counts as free, as
    // relaysDevice also treats it.
    if (auto holder = state_.holders[number].lock(); holder && holder.get() != this) {
        if (!flagParam(params, "b_force")) {
            return response("open", false, "device busy");
        }
        // The previous holder stays connected but loses the device, so its later writes are
        // answered with "device not open".
        holder->releaseDevice("taken over by " + peer_);
    }
    // Comes before the new link so that a client can reopen its own port with other settings, and
    // before the new entry, which this release would erase. If opening then fails, the client is
    // left without a device.
    releaseDevice("reopened");
    try {
        device_ = std::make_shared<DeviceLink>(transport_->executor(), *device, number, baudrate,
                                               flagParam(params, "b_9bit"));
    } catch (const std::exception& e) {
        log::error("cannot open " + shown + " for " + peer_ + ": " + log::peerText(failureText(e)));
        return response("open", false, "cannot open the device");
    }
    // A weak pointer, so the table does not keep a session alive that has ended.
    state_.holders[number] = weak_from_this();
    asio::co_spawn(transport_->executor(), relayInput(device_), asio::detached);
    log::info("opened " + shown + " at " + std::to_string(baudrate) + " for " + peer_);
    return response("open", true);
}

std::optional<Json> ClientSession::answerJob(const std::string& action, const Json& params) {
    // Mirrors the check in openDevice: a connection either relays a port or runs a job.
    if (action == "job" && device_)
        return response("job", false, "this connection relays a port");
    if (!job_) {
        // Created at the first job action and kept for later ones. The callbacks capture this,
        // which holds as long as they are called within the life of the session that owns the job.
        job_ = std::make_unique<HostJob>(
            state_, transport_->executor(), peer_,
            [this](std::string text) { send(std::move(text)); }, [this] { return outboxBytes_; },
            [this] { dropSlowReader(); }, [this](dev_t number) { return relaysDevice(number); });
    }
    auto answer = job_->answer(action, params);
    // Taking the larger value means a job can lengthen the allowed silence but not shorten it: 60
    // s and 300 s give 300, 600 s and 300 s give 600.
    if (action == "job" && job_->active())
        transport_->setIdleLimit(std::max(state_.limits.idle, state_.limits.jobClientSilence));
    return answer;
}

bool ClientSession::relaysDevice(dev_t number) const {
    // Looks at the table shared by all sessions, so the answer is also true for a port that
    // another client relays.
    const auto holder = state_.holders.find(number);
    return holder != state_.holders.end() && !holder->second.expired();
}

bool ClientSession::holds(const Json& params) const {
    // A missing name compares unequal and gives false. The client must use the name it opened the
    // device with; another path to the same device does not match.
    return device_ && textParam(params, "device") == device_->device();
}

asio::awaitable<Json> ClientSession::writeDevice(const Json& params) {
    if (!holds(params)) {
        co_return response("write", false, "device not open");
    }
    // The device can still be held and yet closed, because deviceFailed closes the link without
    // releasing it.
    if (!device_->isOpen())
        co_return response("write", false, DEVICE_GONE_REASON);
    const auto bytes = bytesParam(params);
    if (!bytes)
        co_return response("write", false, "buff is not a list of bytes");
    if (bytes->size() > state_.limits.maxWriteBytes)
        co_return response("write", false, "buff too long");
    // The device may be released while the write waits; this one stays
    // valid until the write has ended.
    const std::shared_ptr<DeviceLink> device = device_;
    const boost::system::error_code failure =
        co_await device->write(*bytes, state_.limits.writeDeadline);
    if (!failure) {
        co_return response("write", true);
    }
    // If the device was released during the write, the failure is a consequence of that and is not
    // logged as an error. The client still gets its answer.
    if (device_ == device) {
        log::error("write to " + log::peerText(device->device()) + " for " + peer_ +
                   " failed: " + failure.message());
    }
    co_return response("write", false,
                       failure == asio::error::timed_out ? "write timed out" : "write failed");
}

asio::awaitable<Json> ClientSession::closeDevice(const Json& params) {
    if (!holds(params)) {
        co_return response("close", false, "device not open");
    }
    // Still this client's while its last bytes go out.
    const std::shared_ptr<DeviceLink> device = device_;
    co_await device->drainThenClose();
    // While the last bytes drain, another client may take the port over or the session may end.
    // The release has then already happened.
    if (device_ == device)
        releaseDevice("closed by client");
    co_return response("close", true);
}

void ClientSession::releaseDevice(std::string_view why) {
    if (!device_)
        return;
    // Clearing device_ first makes a nested call return at once and tells relayInput that its
    // device is gone.
    const std::shared_ptr<DeviceLink> device = std::move(device_);
    device_.reset();
    device->close();
    // A relay paused on a full outbox waits on this timer and would otherwise not notice the
    // release.
    resume_.cancel();
    if (auto holder = state_.holders.find(device->number()); holder != state_.holders.end()) {
        // Erases the entry only if it names this session or one that no longer exists; another
        // session's claim to the number stays.
        if (holder->second.lock().get() == this || holder->second.expired())
            state_.holders.erase(holder);
    }
    log::info("closed " + log::peerText(device->device()) + " for " + peer_ + " (" +
              std::string(why) + ")");
}

// The client hears of it at once, in the words a local port uses, rather
// than from a read that times out. The device stays this client's until it
// closes it: nobody else gets it while the client still thinks it has it.
void ClientSession::deviceFailed(const boost::system::error_code& ec) {
    // A link that is already closed was closed on purpose or reported before, so the client gets
    // no second message.
    if (!device_ || !device_->isOpen())
        return;
    // An unplugged device can show up as end of file or as one of these system errors, so they
    // share one reason. Other errors keep the system's text.
    const bool gone = ec == asio::error::eof || ec == boost::system::errc::io_error ||
                      ec == boost::system::errc::no_such_device ||
                      ec == boost::system::errc::no_such_device_or_address;
    const std::string why = gone ? DEVICE_GONE_REASON : ec.message();
    log::error("device " + log::peerText(device_->device()) + " of " + peer_ +
               " failed: " + ec.message());
    device_->close();
    // The text is complete before send() runs, which matters because send() may drop a slow client
    // and thereby clear device_.
    send(deviceFailureMessage(device_->device(), why));
}

}  // namespace tav::service

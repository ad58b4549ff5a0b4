#include "client_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "log/logging.h"
#include "remote/ws_connection.h"
#include "serialport/port_naming.h"

namespace tav::service {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// A client that stops reading while its device keeps talking is dropped
// rather than allowed to grow the service without bound.
constexpr size_t kMaxOutbox = 4096;
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
constexpr size_t kLoggedRequestChars = 200;

std::string peerText(const asio::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    return ec ? "(unknown peer)" : peer.address().to_string() + ":" + std::to_string(peer.port());
}

std::string clipped(const std::string& text) {
    return text.size() <= kLoggedRequestChars ? text : text.substr(0, kLoggedRequestChars) + "...";
}

Json response(const std::string& action, bool done, const std::string& error = {}) {
    Json answer = Json::object();
    answer["response"] = action;
    answer["done"] = done;
    if (!error.empty())
        answer["error"] = error;
    return answer;
}

std::optional<std::string> textParam(const Json& params, const char* key) {
    const auto value = params.find(key);
    if (value == params.end() || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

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
        if (!value.is_number_unsigned() || value.get<uint64_t>() > 255)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value.get<uint64_t>()));
    }
    return bytes;
}

}  // namespace

ClientSession::ClientSession(asio::ip::tcp::socket socket, ServiceState& state)
    : ws_(std::move(socket)),
      state_(state),
      wake_(ws_.get_executor()),
      handshakeGuard_(ws_.get_executor()) {
    peer_ = peerText(beast::get_lowest_layer(ws_).socket());
}

ClientSession::~ClientSession() = default;

void ClientSession::start() {
    asio::co_spawn(ws_.get_executor(), run(), asio::detached);
}

void ClientSession::abort() {
    ended_ = true;
    wake_.cancel();
    handshakeGuard_.cancel();
    beast::get_lowest_layer(ws_).close();
}

asio::awaitable<void> ClientSession::run() {
    auto self = shared_from_this();
    log::info("client connected: " + peer_);
    std::string reason = "closed";
    try {
        // A client that connects and never completes the handshake is cut
        // off. The session's own timer rather than the WebSocket's: the
        // latter may stay pending after an abort and hold the loop's end.
        std::weak_ptr<ClientSession> weak = self;
        handshakeGuard_.expires_after(kHandshakeLimit);
        handshakeGuard_.async_wait([weak](boost::system::error_code ec) {
            if (auto session = weak.lock(); session && !ec)
                session->abort();
        });
        ws_.read_message_max(REMOTE_MAX_MESSAGE_BYTES);
        co_await ws_.async_accept(asio::use_awaitable);
        handshakeGuard_.cancel();
        asio::co_spawn(ws_.get_executor(), writeQueued(), asio::detached);
        beast::flat_buffer buffer;
        while (true) {
            co_await ws_.async_read(buffer, asio::use_awaitable);
            handle(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() != websocket::error::closed)
            reason = e.code().message();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    releaseDevice("client gone");
    ended_ = true;
    wake_.cancel();
    handshakeGuard_.cancel();
    log::info("client disconnected: " + peer_ + " (" + reason + ")");
}

asio::awaitable<void> ClientSession::writeQueued() {
    auto self = shared_from_this();
    while (!ended_) {
        if (outbox_.empty()) {
            wake_.expires_at(asio::steady_timer::time_point::max());
            co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        const std::string text = std::move(outbox_.front());
        outbox_.pop_front();
        ws_.text(true);
        auto [ec, size] =
            co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            break;
        }
    }
}

void ClientSession::send(std::string text) {
    if (ended_)
        return;
    if (outbox_.size() >= kMaxOutbox) {
        log::error("client " + peer_ + " reads too slowly; dropping it");
        abort();
        return;
    }
    outbox_.push_back(std::move(text));
    wake_.cancel();
}

void ClientSession::handle(const std::string& text) {
    const Json request = parseWireJson(text);
    const auto action = request.is_object() ? request.find("action") : request.end();
    if (request.is_discarded() || !request.is_object() || action == request.end() ||
        !action->is_string()) {
        log::error("malformed request from " + peer_ + ": " + clipped(text));
        return;
    }
    const std::string name = action->get<std::string>();
    const auto params = request.find("params");
    const Json noParams = Json::object();
    try {
        send(wireJsonText(
            answer(name, params != request.end() && params->is_object() ? *params : noParams)));
    } catch (const std::exception& e) {
        log::error("request from " + peer_ + " failed: " + e.what());
        send(wireJsonText(response(name, false, e.what())));
    }
}

Json ClientSession::answer(const std::string& action, const Json& params) {
    if (action == "info") {
        Json info = Json::object();
        info["info"] = portList();
        return info;
    }
    if (action == "open")
        return openDevice(params);
    if (action == "write")
        return writeDevice(params);
    if (action == "close")
        return closeDevice(params);
    log::error("unknown request '" + clipped(action) + "' from " + peer_);
    return response(action, false, "unknown action");
}

Json ClientSession::openDevice(const Json& params) {
    const auto device = textParam(params, "device");
    if (!device)
        return response("open", false, "no device");
    int baudrate = 115200;
    if (const auto rate = params.find("baudrate"); rate != params.end()) {
        if (!rate->is_number_unsigned() || rate->get<uint64_t>() == 0 ||
            rate->get<uint64_t>() > 100'000'000) {
            return response("open", false, "invalid baudrate");
        }
        baudrate = static_cast<int>(rate->get<uint64_t>());
    }
    if (!state_.isAllowed(*device)) {
        log::error("refused to open " + *device + " for " + peer_ + ": not allowed");
        return response("open", false, "device not allowed");
    }
    if (auto holder = state_.holders[*device].lock(); holder && holder.get() != this) {
        if (!flagParam(params, "b_force")) {
            return response("open", false, "device busy");
        }
        holder->releaseDevice("taken over by " + peer_);
    }
    releaseDevice("reopened");
    std::weak_ptr<ClientSession> weak = weak_from_this();
    auto executor = ws_.get_executor();
    // Input or a failure still on its way from an earlier device of this
    // session must not be taken for this one's.
    const unsigned generation = ++deviceGeneration_;
    try {
        device_ = std::make_unique<DeviceLink>(
            *device, baudrate, flagParam(params, "b_9bit"),
            [weak, executor, generation](Bytes bytes) {
                asio::post(executor, [weak, generation, bytes = std::move(bytes)] {
                    if (auto self = weak.lock())
                        self->deviceInput(generation, bytes);
                });
            },
            [weak, executor, generation](std::string why) {
                asio::post(executor, [weak, generation, why = std::move(why)] {
                    if (auto self = weak.lock())
                        self->deviceFailed(generation, why);
                });
            });
    } catch (const std::exception& e) {
        log::error("cannot open " + *device + " for " + peer_ + ": " + e.what());
        return response("open", false, e.what());
    }
    state_.holders[*device] = weak;
    log::info("opened " + *device + " at " + std::to_string(baudrate) + " for " + peer_);
    return response("open", true);
}

Json ClientSession::writeDevice(const Json& params) {
    if (!device_ || textParam(params, "device") != device_->device()) {
        return response("write", false, "device not open");
    }
    const auto bytes = bytesParam(params);
    if (!bytes)
        return response("write", false, "buff is not a list of bytes");
    device_->write(*bytes);
    return response("write", true);
}

Json ClientSession::closeDevice(const Json& params) {
    if (!device_ || textParam(params, "device") != device_->device()) {
        return response("close", false, "device not open");
    }
    releaseDevice("closed by client");
    return response("close", true);
}

void ClientSession::releaseDevice(std::string_view why) {
    if (!device_)
        return;
    const std::string device = device_->device();
    device_.reset();
    if (auto holder = state_.holders.find(device); holder != state_.holders.end()) {
        if (holder->second.lock().get() == this || holder->second.expired())
            state_.holders.erase(holder);
    }
    log::info("closed " + device + " for " + peer_ + " (" + std::string(why) + ")");
}

void ClientSession::deviceInput(unsigned generation, const Bytes& bytes) {
    if (!device_ || generation != deviceGeneration_)
        return;  // the device has closed since
    Json params = Json::object();
    params["device"] = device_->device();
    params["buff"] = bytes;
    Json message = Json::object();
    message["action"] = "input";
    message["params"] = std::move(params);
    send(wireJsonText(message));
}

void ClientSession::deviceFailed(unsigned generation, const std::string& why) {
    if (!device_ || generation != deviceGeneration_)
        return;
    log::error("device " + device_->device() + " of " + peer_ + " failed: " + why);
    releaseDevice("device failed");
}

}  // namespace tav::service

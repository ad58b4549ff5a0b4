// The worker thread of a remote port: its event loop runs the reader and the
// sender as two coroutines until both have ended.
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "aux/exceptions.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "queues/event_loop.h"
#include "remote/connect_failure_text.h"
#include "remote/remote_messages.h"
#include "remote/remote_port_backend.h"

namespace tav {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// The longest the sender sleeps without looking at its queue and the stop;
// a queued request or the stop wakes it at once.
constexpr auto kSenderCycle = std::chrono::milliseconds(10);

std::chrono::milliseconds toMilliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

}  // namespace

struct RemotePortBackend::Worker {
    explicit Worker(asio::io_context& loop) : ws(loop.get_executor()), resolver(loop) {}
    ServiceStream ws;
    asio::ip::tcp::resolver resolver;
};

void RemotePortBackend::_ws_loop(asio::io_context& loop) {
    ThreadEventLoopGuard own_loop(loop);
    {
        Worker worker(loop);
        _process_async_tasks(loop, worker);
    }
    setConnection(nullptr);
    log::info("loop completed (" + worker_device_ + ", " + host_ + ")");
}

void RemotePortBackend::_process_async_tasks(asio::io_context& loop, Worker& worker) {
    // The loop ends when both tasks have, not when it runs out of work: an
    // aborted handshake leaves the WebSocket's own timer pending for up to
    // its whole limit, and the join must not wait for it.
    int running = 2;
    // Both tasks catch their own failures; anything that still escapes is
    // logged rather than taking the process down from a worker thread.
    auto ended = [&](std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                log::error(std::string("remote port worker: ") + failureText(e));
            }
        }
        if (--running == 0)
            loop.stop();
    };
    asio::co_spawn(loop, _process_websock(worker), ended);
    asio::co_spawn(loop, _translateRequests(worker), ended);
    loop.run();
}

asio::awaitable<void> RemotePortBackend::pushMessage(const std::string& text) {
    ServiceMessage message = parseServiceMessage(text);
    // Named rather than temporary: GCC 12 mishandles temporaries that live
    // across a co_await. Moved through to the queue, never copied: a copy of
    // a JSON value recurses once per level of nesting.
    if (message.response) {
        std::array<Json, 1> response{std::move(*message.response)};
        co_await tavAsyncPushToBuff(_reponse_lock, _resp_buff, std::move(response));
    }
    if (message.inputError) {
        throw RemoteProtocolError(*message.inputError);
    }
    if (message.input) {
        const size_t waiting = co_await tavAsyncBuffSize(_input_lock, _input_buff);
        if (waiting + message.input->size() > options_.maxQueuedInput) {
            throw RemoteProtocolError("input overflow: more than " +
                                      std::to_string(options_.maxQueuedInput) +
                                      " bytes waiting unread");
        }
        co_await tavAsyncPushToBuff(_input_lock, _input_buff, *message.input);
    }
    if (message.deviceFailure) {
        std::string why = log::peerText(*message.deviceFailure);
        log::error("the service at " + host_ + " lost " + worker_device_ + ": " + why);
        setDeviceFailure(std::move(why));
    }
}

asio::awaitable<void> RemotePortBackend::_process_websock(Worker& worker) {
    log::info("connecting to service:" + serviceUri(host_));
    // A whole message has come: the open's answer, the first, is in. Until
    // then a failure is the open's, which the user reads in its own line
    // ("cannot open ..."); from then on only this task can tell it.
    bool heard = false;
    try {
        WsLimits limits;
        limits.connect = toMilliseconds(options_.connectWait);
        limits.opening = options_.openingLimit;
        limits.handshake = options_.handshakeLimit;
        limits.maxMessageBytes = options_.maxMessageBytes;
        limits.silence = options_.silence;
        co_await worker.ws.connect(worker.resolver, host_, limits);
        setConnection(&worker.ws);
        sender_wake_->notify();  // requests may be waiting for the connection
        log::info("connected to websocket service:" + worker.ws.connectionText());
        beast::flat_buffer buffer;
        while (true) {
            auto [ec, size] = co_await worker.ws.read(buffer);
            if (ec == beast::websocket::error::closed || (ec && _stop_flag)) {
                break;  // closed by either side
            }
            if (ec) {
                throw std::runtime_error(connectionLostText(host_, ec, options_.silence));
            }
            const std::string text = beast::buffers_to_string(buffer.data());
            heard = true;
            co_await pushMessage(text);
            buffer.consume(size);
        }
        setConnection(nullptr);
    } catch (const std::exception& e) {
        const std::string why = failureText(e);
        log::debug("_process_websock " + labels() + ":" + why);
        const bool broken = dynamic_cast<const RemoteProtocolError*>(&e) != nullptr;
        std::string told = broken ? protocolFailureText(host_, why) : why;
        if (heard)
            log::error(told);
        setFailure(std::move(told));
        setConnection(nullptr);
        worker.ws.abort(worker.resolver);
    }
}

asio::awaitable<void> RemotePortBackend::_translateRequests(Worker& worker) {
    try {
        while (true) {
            if (_soc.load() != nullptr) {
                auto request = co_await tavAsyncPopFromBuff(_request_lock, _request_buff, 1);
                if (request) {
                    if (log::enabled(log::INFO))
                        log::info("SOCK.SEND" + labels() + ":" + request->front());
                    co_await worker.ws.writeText(request->front());
                }
                if (_stop_flag) {
                    log::info("SOCK.CLOSE" + labels());
                    setConnection(nullptr);
                    co_await worker.ws.close();
                    break;
                }
                if (request) {
                    continue;  // another may be queued behind it
                }
            } else if (_stop_flag) {
                break;
            }
            co_await sender_wake_->wait(kSenderCycle);
        }
    } catch (const std::exception& e) {
        // A send fails only on a connection that is gone, which the reader's
        // pending read finds too and reports; this is the record.
        log::debug("_translateRequests " + labels() + ":" + failureText(e));
    }
    log::info("Translate requests stopped!");
    // The sender may leave while the reader still connects, or still reads
    // after a failed send; either would keep the loop (and the join) alive.
    // On the stop, end the connection whatever state it is in.
    while (!_stop_flag) {
        co_await sender_wake_->wait(kSenderCycle);
    }
    worker.ws.abort(worker.resolver);
}

}  // namespace tav

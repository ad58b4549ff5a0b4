// The worker thread of a remote port: its event loop runs the reader and the
// sender as two coroutines until both have ended.
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "log/logging.h"
#include "queues/event_loop.h"
#include "remote/remote_messages.h"
#include "remote/remote_port_backend.h"

namespace tav {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kSenderCycle = std::chrono::milliseconds(10);

std::chrono::milliseconds toMilliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

asio::awaitable<void> pause(asio::steady_timer& timer) {
    timer.expires_after(kSenderCycle);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

struct RemotePortBackend::Worker {
    explicit Worker(asio::io_context& loop) : ws(loop), resolver(loop) {}
    WsStream ws;
    asio::ip::tcp::resolver resolver;
};

void RemotePortBackend::_ws_loop(asio::io_context& loop) {
    ThreadEventLoopGuard own_loop(loop);
    {
        Worker worker(loop);
        _process_async_tasks(loop, worker);
    }
    _soc = nullptr;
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
                log::error(std::string("remote port worker: ") + e.what());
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
    // across a co_await.
    if (message.response) {
        const std::array<Json, 1> response{std::move(*message.response)};
        co_await tavAsyncPushToBuff(_reponse_lock, _resp_buff, response);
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
}

asio::awaitable<void> RemotePortBackend::_process_websock(Worker& worker) {
    log::info("connecting to service:ws://" + host_);
    try {
        const WsLimits limits{toMilliseconds(options_.connectWait), options_.handshakeLimit,
                              options_.maxMessageBytes};
        co_await connectWebSocket(worker.ws, worker.resolver, host_, limits);
        _soc = &worker.ws;
        log::info("connected to websocket service:" + connectionText(worker.ws));
        beast::flat_buffer buffer;
        while (true) {
            auto [ec, size] =
                co_await worker.ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec == beast::websocket::error::closed || (ec && _stop_flag)) {
                break;  // closed by either side
            }
            if (ec) {
                throw boost::system::system_error(ec);
            }
            const std::string text = beast::buffers_to_string(buffer.data());
            co_await pushMessage(text);
            buffer.consume(size);
        }
        _soc = nullptr;
    } catch (const std::exception& e) {
        log::error("_process_websock " + labels() + ":" + e.what());
        _soc = nullptr;
        abortWebSocket(worker.ws, worker.resolver);
    }
}

asio::awaitable<void> RemotePortBackend::_translateRequests(Worker& worker) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    try {
        while (true) {
            if (_soc.load() != nullptr) {
                auto request = co_await tavAsyncPopFromBuff(_request_lock, _request_buff, 1);
                if (request) {
                    log::info("SOCK.SEND" + labels() + ":" + request->front());
                    worker.ws.text(true);
                    co_await worker.ws.async_write(asio::buffer(request->front()),
                                                   asio::use_awaitable);
                }
                if (_stop_flag) {
                    log::info("SOCK.CLOSE" + labels());
                    _soc = nullptr;
                    co_await closeWebSocket(worker.ws);
                    break;
                }
            } else if (_stop_flag) {
                break;
            }
            co_await pause(timer);
        }
    } catch (const std::exception& e) {
        log::error("_translateRequests " + labels() + ":" + e.what());
    }
    log::info("Translate requests stopped!");
    // The sender may leave while the reader still connects, or still reads
    // after a failed send; either would keep the loop (and the join) alive.
    // On the stop, end the connection whatever state it is in.
    while (!_stop_flag) {
        co_await pause(timer);
    }
    abortWebSocket(worker.ws, worker.resolver);
}

}  // namespace tav

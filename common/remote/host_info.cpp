/*
 * Asks a service for its port list over a short-lived WebSocket and makes this look like a plain
 * blocking call. fetchHostInfo starts the coroutine exchange() and a deadline timer on one event
 * loop and runs that loop until the coroutine's completion handler stops it. The two sides share
 * the stream, the resolver and a few local results, all captured by reference. requestHostInfo
 * wraps this and logs only the errors the user must act on.
 */
#include "remote/host_info.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "aux/exceptions.h"
#include "log/logging.h"
#include "queues/event_loop.h"
#include "remote/connect_failure_text.h"
#include "remote/remote_messages.h"

namespace tav {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// The raw text is kept beside the parsed value because fetchHostInfo logs it as received.
struct Answer {
    std::string text;
    std::optional<Json> info;
};

// ws and resolver are references and must outlive the coroutine; host is taken by value, so the
// coroutine has its own copy.
asio::awaitable<Answer> exchange(ServiceStream& ws, asio::ip::tcp::resolver& resolver,
                                 std::string host, WsLimits limits) {
    Answer answer;
    co_await ws.connect(resolver, host, limits);
    const std::string request = infoRequestText();  // named: it must outlive the co_await
    co_await ws.writeText(request);
    beast::flat_buffer buffer;
    const auto [ec, size] = co_await ws.read(buffer);
    if (ec) {
        throw boost::system::system_error(ec);
    }
    answer.text = beast::buffers_to_string(buffer.data());
    answer.info = parseHostInfoAnswer(answer.text);
    // A polite close is made only after a proper answer. Otherwise the completion handler's abort
    // ends the connection.
    if (answer.info) {
        co_await ws.close();
    }
    co_return answer;
}

// Why the exchange failed, and whether the user must act on it.
std::pair<std::string, bool> describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceConnectError& e) {
        return {e.what(), e.needsAction()};
    } catch (const std::exception& e) {
        return {failureText(e), false};
    } catch (...) {
        return {"unknown failure", false};
    }
}

}  // namespace

std::optional<Json> requestHostInfo(const std::string& host, const HostInfoLimits& limits) {
    HostInfoOutcome outcome = fetchHostInfo(host, limits);
    if (outcome.needsAction) {
        log::error(outcome.error);
    }
    return std::move(outcome.info);
}

HostInfoOutcome fetchHostInfo(const std::string& host, const HostInfoLimits& limits) {
    asio::io_context& loop = tavSyncEventLoop();
    std::optional<Answer> result;
    std::pair<std::string, bool> failed;
    // Declared, like result and failed, outside the block below: the handlers write to them and
    // they are read after the stream and timer are gone.
    bool timedOut = false;
    {
        ServiceStream ws(loop.get_executor());
        asio::ip::tcp::resolver resolver(loop);
        asio::steady_timer deadline(loop);
        deadline.expires_after(limits.total);
        deadline.async_wait([&](boost::system::error_code ec) {
            if (!ec) {
                // The abort makes the exchange fail too, with an error that says little. This flag
                // lets the time limit be reported instead. A cancelled timer arrives with ec set
                // and changes nothing.
                timedOut = true;
                ws.abort(resolver);
            }
        });
        asio::co_spawn(loop, exchange(ws, resolver, host, limits.connection),
                       [&](std::exception_ptr failure, Answer answer) {
                           deadline.cancel();
                           if (!failure)
                               result = std::move(answer);
                           else
                               failed = describe(failure);
                           // Whatever happened, no connection outlives the
                           // exchange; and a timer the WebSocket may leave
                           // pending must not hold the loop.
                           ws.abort(resolver);
                           loop.stop();
                       });
        // An io_context that was stopped stays stopped, and run() would return at once without
        // this.
        loop.restart();
        loop.run();
    }
    // Let the handlers that the closed objects cancelled run now, so that
    // the loop is clean for its next use.
    loop.restart();
    // The restart before this is needed as well, since the completion handler stopped the loop.
    // poll runs what is ready and does not wait.
    loop.poll();

    // Must come before the check of result: after a timeout, failed holds only the effect of the
    // abort.
    if (timedOut) {
        return {std::nullopt, connectFailureText(host, {.stage = ConnectFailure::Stage::NoAnswer})};
    }
    if (!result) {
        return {std::nullopt, failed.first, failed.second};
    }
    // The exchange itself worked, but the answer had no usable "info"; needsAction stays false.
    if (!result->info) {
        return {std::nullopt, "the serial service at " + host + " answered without a port list"};
    }
    log::info("Port metadata for host:" + host + " MD:" + result->text);
    return {std::move(result->info), {}};
}

}  // namespace tav

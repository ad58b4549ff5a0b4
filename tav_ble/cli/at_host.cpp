#include "at_host.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <cstdlib>
#include <iostream>

#include "aux/exceptions.h"
#include "aux/interruption_watch.h"
#include "commands.h"
#include "flow_steps.h"
#include "flows.h"
#include "job_log.h"
#include "job_output.h"
#include "log/logging.h"
#include "remote/connect_failure_text.h"
#include "remote/ws_connection.h"

namespace tav::cli {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// How long an interrupted job may take, past the host's grace period and a
// round trip, to reap its program and say it has ended.
constexpr auto kCancelMargin = std::chrono::milliseconds(500);

using SteadyClock = std::chrono::steady_clock;

// The connection to the service ended without the job's end message.
class ConnectionLost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A job as the service sees it, from the request to the end message.
class JobClient {
  public:
    JobClient(std::string host, JobRequest request, Bytes image, JobOutput output, FlowEnv& env)
        : host_(std::move(host)),
          request_(std::move(request)),
          image_(std::move(image)),
          output_(std::move(output)),
          env_(env),
          stream_(loop_.get_executor()),
          resolver_(loop_),
          interruption_(loop_.get_executor()),
          cancelDeadline_(loop_) {}

    AtHostRun run() {
        asio::co_spawn(loop_, exchange(), [this](std::exception_ptr failure, int status) {
            status_ = failure ? failed(failure) : status;
            stop();
            // The WebSocket's ping timer stays pending for up to half the
            // silence limit: it must not hold the run's end.
            loop_.stop();
        });
        watchInterruption();
        loop_.run();
        log_.finish();
        output_.finish();
        return {status_, output_.resultWritten(), output_.written()};
    }

  private:
    asio::awaitable<int> exchange() {
        co_await stream_.connect(resolver_, host_, WsLimits{});
        const std::string request = jobRequestText(request_);
        co_await stream_.writeText(request);
        const Json answer = co_await timedAnswer();
        if (!answeredYes(answer, "job"))
            co_return EXIT_FAIL;
        // No conditional expression of strings in a coroutine: GCC 12
        // destroys its temporary twice.
        job_ = "?";
        if (answer.contains("job") && answer["job"].is_string())
            job_ = answer["job"].get<std::string>();
        log::info("job " + job_ + " at " + host_ + ": " + request_.command + " on " +
                  request_.device);
        for (size_t sent = 0; sent < image_.size(); sent += JOB_IMAGE_PIECE_BYTES) {
            const size_t size = std::min(JOB_IMAGE_PIECE_BYTES, image_.size() - sent);
            const std::string piece = imagePieceText(ByteView(image_.data() + sent, size));
            co_await stream_.writeText(piece);
            if (!answeredYes(co_await timedAnswer(), "image"))
                co_return EXIT_FAIL;
        }
        following_ = true;
        co_return co_await followJob();
    }

    // Output and log as they come, until the end message.
    asio::awaitable<int> followJob() {
        while (true) {
            const Json message = co_await nextMessage();
            if (const auto status = followJobMessage(message, output_, log_, host_, job_))
                co_return *status;
        }
    }

    // The answer to what was just written, timing the round trip: a cancel
    // waits one on top of the host's grace period.
    asio::awaitable<Json> timedAnswer() {
        const auto sent = SteadyClock::now();
        Json answer = co_await nextMessage();
        roundTrip_ = std::max(roundTrip_, SteadyClock::now() - sent);
        co_return answer;
    }

    asio::awaitable<Json> nextMessage() {
        beast::flat_buffer buffer;
        const auto [ec, size] = co_await stream_.read(buffer);
        if (ec && isSilence(ec))
            throw ConnectionLost(silenceText());
        if (ec)
            throw ConnectionLost(ec.message());
        Json message = parseWireJson(beast::buffers_to_string(buffer.data()));
        if (message.is_discarded())
            throw std::runtime_error("the service sent a message that is not JSON");
        co_return message;
    }

    bool answeredYes(const Json& answer, const char* action) {
        return jobAnsweredYes(answer, action, host_);
    }

    int failed(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ServiceConnectError& e) {
            log::error(e.what());
        } catch (const ConnectionLost& e) {
            if (cancelled_ && following_) {
                log::error("the job at " + host_ + " did not say how it ended");
            } else if (!cancelled_) {
                // Closing the connection is what cancels a job at a service
                // that can still be reached.
                log::error("lost the connection to the service at " + host_ + " (" + e.what() +
                           ")" +
                           (job_.empty() ? ""
                                         : "; how the job there ends is not known: the service "
                                           "cancels it when it notices, unless it has ended"));
            }
        } catch (const std::exception& e) {
            if (cancelled_ && !following_) {
                // said when it happened
            } else if (cancelled_) {
                log::error("the job at " + host_ + " did not say how it ended");
            } else if (!job_.empty()) {
                log::error("lost the connection to the service at " + host_ + " (" +
                           failureText(e) + "); the job there is cancelled");
            } else {
                log::error("the service at " + host_ + " failed: " + failureText(e));
            }
        }
        return EXIT_FAIL;
    }

    // Ctrl-C or SIGTERM: the host interrupts the job the same way, and its
    // end message follows within the host's grace period.
    void watchInterruption() {
        if (!env_.interruption)
            return;
        interruption_.watch(*env_.interruption, [this] {
            if (!stopped_)
                cancel();
        });
    }

    void cancel() {
        cancelled_ = true;
        if (!following_) {
            // Nothing runs there yet; the service drops a job whose
            // connection is gone.
            log::error("interrupted before the job at " + host_ + " started");
            stream_.abort(resolver_);
            return;
        }
        asio::co_spawn(
            loop_,
            [this]() -> asio::awaitable<void> {
                const std::string text = cancelRequestText();
                co_await stream_.writeText(text);
            },
            [](std::exception_ptr) {});
        cancelDeadline_.expires_after(JOB_CANCEL_GRACE + roundTrip_ + kCancelMargin);
        cancelDeadline_.async_wait([this](boost::system::error_code ec) {
            if (!ec)
                stream_.abort(resolver_);
        });
    }

    void stop() {
        stopped_ = true;
        interruption_.stop();
        cancelDeadline_.cancel();
        stream_.abort(resolver_);
    }

    std::string host_;
    JobRequest request_;
    Bytes image_;
    JobOutput output_;
    FlowEnv& env_;
    asio::io_context loop_;
    ServiceStream stream_;
    asio::ip::tcp::resolver resolver_;
    InterruptionWatch interruption_;
    asio::steady_timer cancelDeadline_;
    std::string job_;
    JobLog log_;
    SteadyClock::duration roundTrip_{};  // the longest seen so far
    bool cancelled_ = false;
    bool following_ = false;  // the job runs: only reads remain, a cancel may be written
    bool stopped_ = false;
    int status_ = EXIT_FAIL;
};

}  // namespace

AtHostRun runAtHost(const ParseResult& parsed, const Args& args, FlowEnv& env) {
    auto prepared = prepareJob(parsed, args, env);
    if (auto* ended = std::get_if<AtHostRun>(&prepared))
        return *ended;
    auto& job = std::get<PreparedJob>(prepared);
    JobOutput output(std::cout, args.json, localNames(args));
    return JobClient(job.host, std::move(job.request), std::move(job.image), std::move(output), env)
        .run();
}

}  // namespace tav::cli

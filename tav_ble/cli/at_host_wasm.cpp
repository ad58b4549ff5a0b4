// --at-host in the web version: the job goes to the serial service through
// the browser's WebSocket (remote/page_socket.h), with the same messages as
// the tool's own client, on the page's one thread.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "at_host.h"
#include "aux/clock.h"
#include "aux/interruption.h"
#include "flows.h"
#include "job_log.h"
#include "job_output.h"
#include "log/logging.h"
#include "remote/page_socket.h"
#include "remote/remote_messages.h"
#include "serialport/remote_backend.h"

namespace tav::cli {
namespace {

// Waits on the connection: to come up, and for an answer to a request.
constexpr double kConnectSeconds = 3.0;
constexpr double kAnswerSeconds = 30.0;
// How long an interrupted job may take, past the host's grace period, to
// reap its program and say it has ended.
constexpr double kCancelMarginSeconds = 0.5;
// The round trip of the cancel and the end, at most.
constexpr double kRoundTripSeconds = 3.0;
// A page's WebSocket cannot ping: a job that has said nothing for half the
// silence limit is asked for the host's port list, which the service
// answers whatever the job does; a service that answers nothing for the
// whole limit is given up, as the tool's own client gives it up.
constexpr double kSilenceSeconds = std::chrono::duration<double>(REMOTE_SILENCE_LIMIT).count();
constexpr double kProbeAfterSeconds = kSilenceSeconds / 2;

// Why the conversation with the service stopped before the job's end.
struct Stopped {
    std::string why;  // logged at ERROR; empty when already said
};

class PageJobClient {
  public:
    PageJobClient(PreparedJob job, JobOutput output, FlowEnv& env)
        : job_(std::move(job)), output_(std::move(output)), env_(env), socket_(job_.host) {}

    AtHostRun run() {
        int status = EXIT_FAIL;
        try {
            status = exchange();
        } catch (const Stopped& stopped) {
            if (!stopped.why.empty())
                log::error(stopped.why);
        }
        log_.finish();
        output_.finish();
        return {status, output_.resultWritten(), output_.written()};
    }

  private:
    int exchange() {
        if (!socket_.awaitOpen(kConnectSeconds)) {
            if (interrupted())
                throw Stopped{"interrupted before the job at " + job_.host + " started"};
            throw Stopped{socket_.failureText()};
        }
        send(jobRequestText(job_.request));
        const Json answer = nextMessage(kAnswerSeconds, false);
        if (!jobAnsweredYes(answer, "job", job_.host))
            return EXIT_FAIL;
        name_ = answer.contains("job") && answer["job"].is_string()
                    ? answer["job"].get<std::string>()
                    : "?";
        log::info("job " + name_ + " at " + job_.host + ": " + job_.request.command + " on " +
                  job_.request.device);
        const Bytes& image = job_.image;
        for (size_t sent = 0; sent < image.size(); sent += JOB_IMAGE_PIECE_BYTES) {
            const size_t size = std::min(JOB_IMAGE_PIECE_BYTES, image.size() - sent);
            send(imagePieceText(ByteView(image.data() + sent, size)));
            if (!jobAnsweredYes(nextMessage(kAnswerSeconds, false), "image", job_.host))
                return EXIT_FAIL;
        }
        return followJob();
    }

    // Output and log as they come, until the end message. Cancel asks the
    // host to interrupt the job and waits for its end a while.
    int followJob() {
        lastHeard_ = systemClock().now();
        while (true) {
            const Json message = nextMessage(0, true);
            if (const auto status = followJobMessage(message, output_, log_, job_.host, name_))
                return *status;
        }
    }

    void send(const std::string& text) {
        if (!socket_.send(text))
            throw Stopped{lostText()};
    }

    // The next message. seconds: how long to wait for it (0: as long as the
    // job runs). Before the job runs, Cancel ends the exchange; while it
    // runs, Cancel is passed on and the job's end awaited.
    Json nextMessage(double seconds, bool following) {
        const double deadline = seconds > 0 ? systemClock().now() + seconds : 0;
        while (true) {
            if (auto text = socket_.take()) {
                Json message = parseWireJson(*text);
                if (message.is_discarded())
                    throw Stopped{"the service at " + job_.host +
                                  " sent a message that is not JSON"};
                lastHeard_ = systemClock().now();
                if (probing_ && message.is_object() && message.contains("info")) {
                    probing_ = false;  // the answer to our probe, not the job's
                    continue;
                }
                return message;
            }
            if (!socket_.isOpen())
                throw Stopped{cancelled_ ? "the job at " + job_.host + " did not say how it ended"
                                         : lostText()};
            if (interrupted() && !cancelled_) {
                if (!following)
                    throw Stopped{"interrupted before the job at " + job_.host + " started"};
                cancelled_ = true;
                socket_.send(cancelRequestText());
                cancelDeadline_ = systemClock().now() +
                                  std::chrono::duration<double>(JOB_CANCEL_GRACE).count() +
                                  kCancelMarginSeconds + kRoundTripSeconds;
            }
            double left = seconds > 0 ? deadline - systemClock().now() : kAnswerSeconds;
            if (cancelled_)
                left = std::min(left, cancelDeadline_ - systemClock().now());
            else if (following)
                left = std::min(left, watchSilence());
            if (left <= 0) {
                throw Stopped{cancelled_ ? "the job at " + job_.host + " did not say how it ended"
                                         : "no answer from the serial service at " + job_.host +
                                               " in time"};
            }
            // Once Cancel was pressed the bridge's waits end at once: the
            // job's end is awaited in short sleeps.
            if (socket_.wait(left) == PageSocket::Wait::Cancelled)
                systemClock().sleep(std::min(left, 0.01));
        }
    }

    bool interrupted() const { return env_.interruption && env_.interruption->raised(); }

    // Probes a job that has gone quiet and gives up a service that stays
    // silent; the seconds until the next look.
    double watchSilence() {
        const double silent = systemClock().now() - lastHeard_;
        if (silent >= kSilenceSeconds) {
            throw Stopped{"lost the connection to the service at " + job_.host +
                          " (it sent nothing for " +
                          std::to_string(static_cast<int>(kSilenceSeconds)) +
                          " s, not even the answer to a request); how the job there ends is not "
                          "known: the service cancels it when it notices, unless it has ended"};
        }
        if (silent >= kProbeAfterSeconds && !probing_) {
            probing_ = true;
            send(infoRequestText());
        }
        return (probing_ ? kSilenceSeconds : kProbeAfterSeconds) - silent;
    }

    std::string lostText() const {
        if (socket_.refused())
            return socket_.failureText();
        // Only an open connection is lost: one that never came about has
        // been told by the wait for it.
        return socket_.failureText() +
               (name_.empty() ? "" : "; the service cancels the job when it notices");
    }

    PreparedJob job_;
    JobOutput output_;
    FlowEnv& env_;
    PageSocket socket_;
    JobLog log_;
    std::string name_;
    bool cancelled_ = false;
    double cancelDeadline_ = 0;
    double lastHeard_ = 0;  // when the service last sent anything
    bool probing_ = false;  // a port list asked for and not yet answered
};

}  // namespace

AtHostRun runAtHost(const ParseResult& parsed, const Args& args, FlowEnv& env) {
    auto prepared = prepareJob(parsed, args, env);
    if (auto* ended = std::get_if<AtHostRun>(&prepared))
        return *ended;
    // With --json the host's tool writes events only: they go where the
    // page takes its events.
    std::ostream& out = args.json && env.eventStream ? *env.eventStream : std::cout;
    JobOutput output(out, args.json, localNames(args));
    return PageJobClient(std::move(std::get<PreparedJob>(prepared)), std::move(output), env).run();
}

}  // namespace tav::cli

/*
 * Carries one client's job from request to end message on top of a JobRunner. A job request is
 * checked and its device claimed in the shared job table; the image, if one was announced, is then
 * gathered in memory, and the program starts once the last byte is in. Output and log pass through
 * a stream that is emptied only as fast as the client takes it. Every ending goes through one
 * function that frees the claim, except when this object goes away first: then the table entry
 * expires with the runner.
 */
#include "host_job.h"

#include "device_access.h"
#include "job_runner.h"
#include "log/logging.h"
#include "log/peer_text.h"
#include "remote/base64.h"
#include "remote/job_messages.h"
#include "service_response.h"

namespace tav::service {
namespace {

// Reported when the job ends without a program's own status: the image failed or stalled, the
// client cancelled before the start, or the start itself failed.
constexpr int kFailedStatus = 255;

// Whole seconds are shortened: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
std::string durationText(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0)
        return std::to_string(wait.count() / 1000) + " s";
    return std::to_string(wait.count()) + " ms";
}

}  // namespace

HostJob::HostJob(ServiceState& state, boost::asio::any_io_executor executor, std::string peer,
                 Send send, Backlog backlog, Drop drop, DeviceHolder relayed)
    : state_(state),
      executor_(std::move(executor)),
      peer_(std::move(peer)),
      send_(std::move(send)),
      backlog_(std::move(backlog)),
      drop_(std::move(drop)),
      relayed_(std::move(relayed)),
      stream_(JobStream::Limits{.outputBytes = state.limits.maxOutboxBytes,
                                .logBytes = state.limits.jobLogWaitBytes}),
      imageWait_(executor_) {}

// The flag is cleared before cancelling, so that finish() frees the device but sends nothing. A
// running program outlives this object: its callbacks hold their own copy of the flag and see it
// false.
HostJob::~HostJob() {
    *alive_ = false;
    cancel("connection lost");
}

bool HostJob::isJobAction(std::string_view action) {
    return action == "job" || action == "image" || action == "cancel";
}

// Whatever is neither "job" nor "image" cancels, so callers must ask isJobAction() first.
std::optional<Json> HostJob::answer(const std::string& action, const Json& params) {
    if (action == "job")
        return begin(params);
    if (action == "image")
        return addImage(params);
    cancel("cancelled by the client");
    return std::nullopt;
}

// The reason can quote the client's own text, so it passes through peerText for the log; the
// client gets it as it is.
Json HostJob::refuse(const char* action, const std::string& reason) {
    state_.throttle.write(log::ERROR, "job",
                          "refused a job for " + peer_ + ": " + log::peerText(reason));
    return response(action, false, reason);
}

std::optional<Json> HostJob::begin(const Json& params) {
    if (!state_.jobSettings.tool)
        return refuse("job", "jobs are turned off on this service");
    // The stage never goes back to None, so a finished job also bars a second one. A refused
    // request leaves it at None, and the client may try again.
    if (stage_ != Stage::None)
        return refuse("job", "one job per connection");
    JobRequestOutcome request = parseJobRequest(params);
    if (!request.plan)
        return refuse("job", request.reason);
    const DeviceAccess::Choice choice = state_.devices.choose(request.plan->device);
    if (!choice.number)
        return refuse("job", choice.refusal);
    device_ = *choice.number;
    const auto running = state_.jobs.find(device_);
    // An expired entry belongs to a runner that no longer exists and counts as free.
    if ((running != state_.jobs.end() && !running->second.expired()) || relayed_(device_))
        return refuse("job", "device busy");

    plan_ = std::move(request.plan);
    name_ = "job " + std::to_string(++state_.jobsStarted) + " (" + plan_->command + " on " +
            log::peerText(plan_->device) + " for " + peer_ + ")";
    runner_ = std::make_shared<JobRunner>(executor_);
    // Claimed now, while the image travels: nobody takes the device between
    // the yes and the start.
    state_.jobs[device_] = runner_;
    Json answer = response("job", true);
    answer["job"] = std::to_string(state_.jobsStarted);
    // The yes must go out before run(), which can fail at once and send the end message itself.
    if (plan_->imageBytes == 0) {
        stage_ = Stage::Running;
        send_(wireJsonText(answer));
        run();
        return std::nullopt;  // answered above, before the program's first output
    }
    stage_ = Stage::Receiving;
    image_.reserve(plan_->imageBytes);
    awaitNextPiece();
    return answer;
}

std::optional<Json> HostJob::addImage(const Json& params) {
    if (stage_ != Stage::Receiving)
        return response("image", false, "no job waits for an image");
    const auto data = params.find("data");
    std::optional<Bytes> piece;
    if (data != params.end() && data->is_string())
        piece = base64Decode(data->get_ref<const std::string&>());
    // The image never exceeds its announced size, so the subtraction cannot wrap. With 1000 bytes
    // announced and 900 held, a piece of 100 completes the image and one of 101 ends the job.
    if (!piece || piece->empty() || piece->size() > plan_->imageBytes - image_.size()) {
        stopReceiving("bad image piece", "the image does not match its announced size");
        return std::nullopt;
    }
    image_.insert(image_.end(), piece->begin(), piece->end());
    const bool complete = image_.size() == plan_->imageBytes;
    if (complete) {
        imageWait_.cancel();
        stage_ = Stage::Running;
        send_(wireJsonText(response("image", true)));
        run();
        return std::nullopt;
    }
    awaitNextPiece();
    return response("image", true);
}

// A client that announced an image and stopped sending it (while it still
// answers pings) would hold the device for as long as it stays connected.
void HostJob::awaitNextPiece() {
    const auto wait = state_.limits.imagePieceWait;
    // Setting a new expiry cancels the wait for the previous piece, whose handler then returns on
    // its error code.
    imageWait_.expires_after(wait);
    imageWait_.async_wait([this, alive = alive_, wait](boost::system::error_code ec) {
        // The flag is tested before stage_, which may no longer exist. The stage test covers a
        // timer that had already fired when the last piece arrived.
        if (ec || !*alive || stage_ != Stage::Receiving)
            return;
        const std::string reason = "no piece of the image came for " + durationText(wait);
        log::error("ending " + name_ + ": " + reason);
        stopReceiving(reason, reason);
    });
}

void HostJob::stopReceiving(const std::string& answer, const std::string& reason) {
    send_(wireJsonText(response("image", false, answer)));
    finish(kFailedStatus, reason);
}

void HostJob::run() {
    log::info("started " + name_);
    // The program's output goes through the stream, never straight to the
    // session: a client that reads slowly must not hold up the program.
    JobCallbacks callbacks;
    callbacks.output = [this, alive = alive_](ByteView bytes) {
        if (!*alive)
            return;
        stream_.addOutput(bytes);
        pump();
    };
    callbacks.log = [this, alive = alive_](ByteView bytes) {
        if (!*alive)
            return;
        stream_.addLog(bytes);
        pump();
    };
    // The name is copied so that the end can be logged even after this object is gone.
    callbacks.ended = [this, alive = alive_, name = name_](int status) {
        log::info(name + " ended with status " + std::to_string(status));
        if (*alive)
            finish(status, std::nullopt);
    };
    const Bytes* image = plan_->imageBytes > 0 ? &image_ : nullptr;
    const auto failed =
        runner_->start(*state_.jobSettings.tool, jobArguments(*plan_, std::string(IMAGE_ARGUMENT)),
                       image, state_.jobSettings.folder, std::move(callbacks));
    // Swapping with an empty buffer gives the memory back, which clear() would not do.
    Bytes().swap(image_);  // on disk now, or not needed
    // A failed start never calls the ended callback, so the job has to be finished here.
    if (failed) {
        log::error(name_ + " did not start: " + *failed);
        finish(kFailedStatus, "the service could not start the job");
    }
}

void HostJob::finish(int status, const std::optional<std::string>& reason) {
    if (stage_ == Stage::Ended)
        return;
    stage_ = Stage::Ended;
    imageWait_.cancel();
    // Only this job's own claim is erased, never one that a later job has put in its place.
    if (auto claim = state_.jobs.find(device_);
        claim != state_.jobs.end() && claim->second.lock() == runner_) {
        state_.jobs.erase(claim);
    }
    if (!*alive_)
        return;
    if (stream_.droppedLogLines() > 0 || stream_.peakBytes() > state_.limits.deviceReadPauseBytes) {
        log::info(name_ + ": up to " + std::to_string(stream_.peakBytes()) + " bytes waited for " +
                  peer_ + ", " + std::to_string(stream_.droppedLogLines()) + " log lines dropped");
    }
    stream_.end(jobEndText(status, reason));
    pump();
}

void HostJob::pump() {
    if (stream_.overflowed()) {
        drop_();
        return;
    }
    // Up to half the session's outbox: a client that keeps up gets every
    // byte as written; one that is this far behind gets the rest shaped.
    while (backlog_() < state_.limits.maxOutboxBytes / 2) {
        auto message = stream_.take();
        if (!message)
            return;
        send_(std::move(*message));
    }
    // The client is behind: what waits shrinks to what it would show.
    stream_.compact();
}

void HostJob::cancel(std::string_view why) {
    // No program exists yet, so the job ends here. A running one is only interrupted: its device
    // stays claimed until the ended callback reaches finish().
    if (stage_ == Stage::Receiving) {
        finish(kFailedStatus, std::string(why));
        return;
    }
    if (stage_ != Stage::Running || cancelled_ || !runner_ || !runner_->running())
        return;
    cancelled_ = true;
    log::info("cancelling " + name_ + ": " + std::string(why));
    runner_->cancel();
}

}  // namespace tav::service

// A session's job: the job, image and cancel requests of one client, the
// checks a relayed open also makes (the allow list, one holder per device),
// the image collected piece by piece (each within the service's limit, or
// the job ends and its device is free again), and the program's output, log
// and status sent back as they come. The running program is a JobRunner; this
// is the protocol around it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"
#include "job_request.h"
#include "job_stream.h"
#include "remote/json_text.h"
#include "service_state.h"

namespace tav::service {

class HostJob {
  public:
    using Send = std::function<void(std::string text)>;
    // Bytes the client has yet to take of what was sent.
    using Backlog = std::function<size_t()>;
    // The client is too far behind to be kept.
    using Drop = std::function<void()>;
    // deviceHolder: whether another session holds a device for relaying.
    using DeviceHolder = std::function<bool(dev_t)>;

    HostJob(ServiceState& state, boost::asio::any_io_executor executor, std::string peer, Send send,
            Backlog backlog, Drop drop, DeviceHolder relayed);
    // A job still running is interrupted: its client is gone.
    ~HostJob();
    HostJob(const HostJob&) = delete;
    HostJob& operator=(const HostJob&) = delete;

    static bool isJobAction(std::string_view action);
    // The answer to a job, image or cancel request; none when the request
    // is answered by the job's own messages.
    std::optional<Json> answer(const std::string& action, const Json& params);

    // From the request to the end message: the session is not idle, and
    // may not open a device of its own.
    bool active() const { return stage_ != Stage::None && stage_ != Stage::Ended; }
    // Its output or end still waits for the client: the session is not idle.
    bool sending() const { return !stream_.empty(); }
    void cancel(std::string_view why);
    // Sends what waits for the client while its backlog has room; the
    // session calls it whenever the client has taken a message.
    void pump();

  private:
    enum class Stage { None, Receiving, Running, Ended };

    std::optional<Json> begin(const Json& params);
    std::optional<Json> addImage(const Json& params);
    Json refuse(const char* action, const std::string& reason);
    void awaitNextPiece();
    // The client hears why (as the answer to an image piece), then the end.
    void stopReceiving(const std::string& answer, const std::string& reason);
    void run();
    void finish(int status, const std::optional<std::string>& reason);

    ServiceState& state_;
    boost::asio::any_io_executor executor_;
    std::string peer_;
    Send send_;
    Backlog backlog_;
    Drop drop_;
    DeviceHolder relayed_;
    JobStream stream_;
    Stage stage_ = Stage::None;
    bool cancelled_ = false;  // a second SIGINT would kill the tool outright
    std::optional<JobPlan> plan_;
    std::string name_;  // "job N (update on /dev/ttyUSB0)" for the log
    dev_t device_ = 0;
    Bytes image_;
    boost::asio::steady_timer imageWait_;
    std::shared_ptr<JobRunner> runner_;
    // Outlives the job object when a callback runs after the session is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav::service

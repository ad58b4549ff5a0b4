// One job's program: the tool run as a child process next to its device.
// The runner starts it without a shell, with the argument list it is
// given, a clean environment (no token, nothing of the service's), standard
// input from /dev/null, no descriptor of the service and a process group
// of its own; streams its standard output and standard error (the tool's
// log) as they come; interrupts it with SIGINT; reaps it; and removes the
// private folder that held its image on every way out. Signals go to the
// whole process group: a tool run through a wrapper script is stopped with
// everything it started. A program that ends while something it started
// holds its output ends the job all the same: what it left is killed.
//
// Lives on the service's event loop; held by shared pointers, so that a job
// whose client is gone runs down to its end on its own.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aux/bytes.h"
#include "remote/job_messages.h"

namespace tav::service {

// Where the private folders of jobs go, and how each is named: the
// service's process id in the name lets a later service tell a leftover of
// a crashed one from a folder in use.
inline constexpr std::string_view JOB_FOLDER_PREFIX = "tav_job.";

// The system's folder for temporary files ($TMPDIR, else /tmp).
std::filesystem::path temporaryFolder();

// Removes the job folders this user's services left in folder when they
// ended without cleaning up (a crash, SIGKILL); folders of running services
// stay. Returns how many were removed.
size_t removeLeftoverJobFolders(const std::filesystem::path& folder);

// Sets SIGCHLD to its default disposition. A service started by a program
// that leaves SIGCHLD ignored would otherwise have its jobs reaped by the
// kernel, and with them the statuses they ended with.
void takeBackChildSignal();

// In the arguments given to start: the path of the job's image.
inline constexpr std::string_view IMAGE_ARGUMENT = "{IMAGE}";

struct JobCallbacks {
    std::function<void(ByteView)> output;  // standard output, raw
    std::function<void(ByteView)> log;     // standard error: the tool's log
    // Once, after the process is reaped and its files are gone: the exit
    // status (255 for a process ended by a signal, or whose end could not
    // be learned).
    std::function<void(int status)> ended;
};

class JobRunner : public std::enable_shared_from_this<JobRunner> {
  public:
    // How long an interrupted job may take to end its exchange and close
    // its port before it is killed; the client waits this long and more.
    static constexpr std::chrono::milliseconds CANCEL_GRACE = JOB_CANCEL_GRACE;

    // grace: CANCEL_GRACE but in tests.
    explicit JobRunner(boost::asio::any_io_executor executor,
                       std::chrono::milliseconds grace = CANCEL_GRACE);
    // Kills a program still running and waits for it; removes its files.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Writes image (when there is one) into a private folder under folder
    // and starts program with arguments, where an argument equal to
    // IMAGE_ARGUMENT stands for the image's path (IMAGE_ARGUMENT). Returns why it could not start,
    // or nothing (callbacks then follow, ended last).
    std::optional<std::string> start(const std::filesystem::path& program,
                                     std::vector<std::string> arguments, const Bytes* image,
                                     const std::filesystem::path& folder, JobCallbacks callbacks);

    // SIGINT to the program's process group, as Ctrl-C on the tool; SIGKILL
    // to the group if the program has not been reaped after the grace
    // period. Nothing when no program runs.
    void cancel();
    bool running() const { return pid_ > 0; }

  private:
    // self keeps the runner alive from the spawn on, before the coroutine
    // first runs.
    boost::asio::awaitable<void> pump(std::shared_ptr<JobRunner> self,
                                      boost::asio::posix::stream_descriptor& pipe, bool isLog);
    boost::asio::awaitable<void> reap();
    void signalGroup(int signo);
    void killAfterGrace();
    void killGroupThenLetGo(boost::asio::steady_timer& timer);
    void closePipes();
    void watchForEnd();
    bool programEnded() const;
    void stopWhatItLeft();
    void killNow();
    void removeFiles();

    boost::asio::any_io_executor executor_;
    boost::asio::posix::stream_descriptor output_;
    boost::asio::posix::stream_descriptor log_;
    boost::asio::steady_timer waiter_;
    boost::asio::steady_timer grace_;
    boost::asio::steady_timer endWatch_;  // the program's end, while its pipes stay open
    std::chrono::milliseconds graceTime_;
    JobCallbacks callbacks_;
    std::optional<std::filesystem::path> folder_;
    pid_t pid_ = -1;
    int openPipes_ = 0;
};

}  // namespace tav::service

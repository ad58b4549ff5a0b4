#include "job_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "log/logging.h"

namespace tav::service {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The only variables a job inherits: the time zone and language decide how
// the tool prints dates; nothing else of the service (its token above all)
// belongs to a client's job.
constexpr std::array kInheritedVariables{"TZ", "LANG", "LC_ALL"};
constexpr size_t kPipeChunk = 16 * 1024;
// How often a job whose pipes have closed is looked for among the ended
// processes; it is nearly always there at the first look.
constexpr auto kReapPoll = std::chrono::milliseconds(5);
// Killed or lost: nothing tells how it went, so it went wrong.
constexpr int kFailedStatus = 255;
// After its group is killed, a job's pipes close at once unless a process
// that left the group (setsid) holds them; the job ends without it then.
constexpr auto kStrayHolderWait = std::chrono::milliseconds(200);
// How often a running job's program is looked at for its end.
constexpr auto kEndPoll = std::chrono::milliseconds(50);

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::vector<std::string> cleanEnvironment() {
    std::vector<std::string> environment;
    for (const char* name : kInheritedVariables) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool writeAll(int fd, const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// A private folder (mode 700) holding the image (mode 600); its path.
std::optional<fs::path> writeImage(const fs::path& parent, const Bytes& image, std::string& why) {
    std::string pattern =
        (parent / (std::string(JOB_FOLDER_PREFIX) + std::to_string(::getpid()) + ".XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = errnoText("cannot make a private folder for the image");
        return std::nullopt;
    }
    const fs::path folder(pattern);
    const fs::path file = folder / "image";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    const bool written = fd >= 0 && writeAll(fd, image);
    if (!written)
        why = errnoText("cannot write the image");
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return std::nullopt;
    }
    return folder;
}

// The process id in a job folder's name, or none for another name.
std::optional<pid_t> ownerOf(const std::string& name) {
    if (name.rfind(JOB_FOLDER_PREFIX, 0) != 0)
        return std::nullopt;
    const std::string rest = name.substr(JOB_FOLDER_PREFIX.size());
    const size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos)
        return std::nullopt;
    pid_t pid = 0;
    for (const char c : rest.substr(0, dot)) {
        if (c < '0' || c > '9' || pid > 1'000'000'000)
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Both ends close when the program is started: the parent keeps the read
// end, the child gets the write end as its descriptor.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

}  // namespace

void takeBackChildSignal() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGCHLD, &standard, nullptr);
}

fs::path temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

size_t removeLeftoverJobFolders(const fs::path& folder) {
    size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto pid = ownerOf(entry.path().filename().string());
        struct stat info {};
        if (!pid || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        if (*pid == ::getpid() || ::kill(*pid, 0) == 0 || errno != ESRCH)
            continue;  // its service still runs (or may: not ours to judge)
        std::error_code ignored;
        if (fs::remove_all(entry.path(), ignored) > 0)
            ++removed;
    }
    return removed;
}

JobRunner::JobRunner(asio::any_io_executor executor, std::chrono::milliseconds grace)
    : executor_(executor),
      output_(executor),
      log_(executor),
      waiter_(executor),
      grace_(executor),
      endWatch_(executor),
      graceTime_(grace) {}

JobRunner::~JobRunner() {
    killNow();
    removeFiles();
}

std::optional<std::string> JobRunner::start(const fs::path& program,
                                            std::vector<std::string> arguments, const Bytes* image,
                                            const fs::path& folder, JobCallbacks callbacks) {
    if (image) {
        std::string why;
        folder_ = writeImage(folder, *image, why);
        if (!folder_)
            return why;
        for (auto& argument : arguments) {
            if (argument == IMAGE_ARGUMENT)
                argument = (*folder_ / "image").string();
        }
    }
    Pipe out;
    Pipe err;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errnoText("cannot make a pipe");
    out.read = fds[0];
    out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errnoText("cannot make a pipe");
    err.read = fds[0];
    err.write = fds[1];
    // Whoever started the service, and whatever it did since, the status of
    // this job stays with it until it is reaped.
    takeBackChildSignal();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // The service's sockets and devices are not all close-on-exec: none of
    // them may reach a job.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = cleanEnvironment();
    auto argvPointers = pointersTo(argv);
    auto environmentPointers = pointersTo(environment);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                     argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        removeFiles();
        return "cannot start " + program.string() + ": " + std::strerror(failed);
    }
    pid_ = pid;
    callbacks_ = std::move(callbacks);
    output_.assign(std::exchange(out.read, -1));
    log_.assign(std::exchange(err.read, -1));
    openPipes_ = 2;
    asio::co_spawn(executor_, pump(shared_from_this(), output_, false), asio::detached);
    asio::co_spawn(executor_, pump(shared_from_this(), log_, true), asio::detached);
    watchForEnd();
    return std::nullopt;
}

// Both pipes close when the program ends, unless something it started (a
// wrapper's background child) holds them: the job would then hold its
// device for as long as that runs.
void JobRunner::watchForEnd() {
    endWatch_.expires_after(kEndPoll);
    endWatch_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        const auto runner = weak.lock();
        if (!runner || ec || runner->pid_ <= 0 || runner->openPipes_ == 0)
            return;
        if (runner->programEnded())
            runner->stopWhatItLeft();
        else
            runner->watchForEnd();
    });
}

// Without reaping it: until then its process id keeps naming its group.
bool JobRunner::programEnded() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

void JobRunner::stopWhatItLeft() {
    // Output still on its way drains first.
    endWatch_.expires_after(kStrayHolderWait);
    endWatch_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        const auto runner = weak.lock();
        if (!runner || ec || runner->pid_ <= 0 || runner->openPipes_ == 0)
            return;
        log::error("job process " + std::to_string(runner->pid_) +
                   " has ended, but processes it started still hold its output; ending them");
        runner->killGroupThenLetGo(runner->endWatch_);
    });
}

asio::awaitable<void> JobRunner::pump([[maybe_unused]] std::shared_ptr<JobRunner> self,
                                      asio::posix::stream_descriptor& pipe, bool isLog) {
    std::array<uint8_t, kPipeChunk> chunk{};
    while (true) {
        const auto [ec, size] =
            co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (size > 0) {
            const ByteView bytes(chunk.data(), size);
            const auto& sink = isLog ? callbacks_.log : callbacks_.output;
            if (sink)
                sink(bytes);
        }
        if (ec)
            break;
    }
    boost::system::error_code ignored;
    pipe.close(ignored);
    if (--openPipes_ == 0)
        co_await reap();
}

// Both pipes closed: the program has ended, or is ending.
asio::awaitable<void> JobRunner::reap() {
    auto self = shared_from_this();
    int status = 0;
    bool learned = false;
    while (pid_ > 0) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            learned = true;
            break;
        }
        if (done < 0 && errno != EINTR) {
            log::error("cannot learn how job process " + std::to_string(pid_) + " ended (" +
                       errnoText("waitpid") + "); taking it as failed");
            break;
        }
        waiter_.expires_after(kReapPoll);
        co_await waiter_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    pid_ = -1;
    grace_.cancel();
    endWatch_.cancel();
    removeFiles();
    const int exitStatus = learned && WIFEXITED(status) ? WEXITSTATUS(status) : kFailedStatus;
    if (callbacks_.ended)
        callbacks_.ended(exitStatus);
}

// The program leads its group, and stays unreaped (a zombie at worst) until
// both pipes have closed: its process id names the group all that time.
void JobRunner::signalGroup(int signo) {
    ::kill(-pid_, signo);
}

void JobRunner::cancel() {
    if (pid_ <= 0)
        return;
    signalGroup(SIGINT);
    std::weak_ptr<JobRunner> weak = weak_from_this();
    grace_.expires_after(graceTime_);
    grace_.async_wait([weak](boost::system::error_code ec) {
        if (auto runner = weak.lock(); runner && !ec)
            runner->killAfterGrace();
    });
}

// The program itself may have ended at the interrupt while something it
// started goes on holding the pipes: the group is killed all the same.
void JobRunner::killAfterGrace() {
    if (pid_ <= 0)
        return;
    log::error("job process group " + std::to_string(pid_) +
               " did not end when interrupted; killing it");
    killGroupThenLetGo(grace_);
}

// A process that left the group is not killed with it: if it still holds
// the pipes a moment later, the job ends without it.
void JobRunner::killGroupThenLetGo(asio::steady_timer& timer) {
    signalGroup(SIGKILL);
    timer.expires_after(kStrayHolderWait);
    timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (const auto runner = weak.lock(); runner && !ec)
            runner->closePipes();
    });
}

// Ends the pumps, and so the job, when a process outside the killed group
// still holds a pipe.
void JobRunner::closePipes() {
    if (pid_ <= 0 || openPipes_ == 0)
        return;
    log::error("a process that left the group of job process " + std::to_string(pid_) +
               " still holds its output; ending the job without it");
    boost::system::error_code ignored;
    output_.close(ignored);
    log_.close(ignored);
}

void JobRunner::killNow() {
    if (pid_ <= 0)
        return;
    signalGroup(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void JobRunner::removeFiles() {
    if (!folder_)
        return;
    std::error_code ignored;
    fs::remove_all(*folder_, ignored);
    folder_.reset();
}

}  // namespace tav::service

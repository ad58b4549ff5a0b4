/*
 * Starts a simulator program as a child process, takes the device path from the first line it
 * prints, and later ends it and reads the JSON dump it was told to write. The constructor either
 * leaves a running child with a known path or cleans up and throws. After that, pid_ and ended_
 * decide what each method may do: once ended_ is set the child has been reaped and its pid is not
 * signalled again, and only then does dump() read the file.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tav::test {
namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point after(double seconds) {
    return Steady::now() +
           std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

// Resetting to -1 makes a second call harmless, as when the destructor follows closeInputAndWait.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string makeDumpPath() {
    // A writable array, since mkstemp replaces the X's in place. It also creates the file, which
    // reserves the name; only the name is kept.
    char pattern[] = "/tmp/tav_sim_dump_XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
        throw std::runtime_error("cannot create a dump file");
    }
    ::close(fd);
    return pattern;
}

// Reads up to the first line break within the deadline; empty when none came.
std::string readFirstLine(int fd, Steady::time_point deadline) {
    std::string line;
    while (Steady::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        pollfd pfd{fd, POLLIN, 0};
        // The cast rounds down, so with 0.4 ms left the wait would be 0 and the loop would spin;
        // adding 1 makes it wait. A timeout or interrupted poll goes back to the deadline check.
        if (::poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        char c = 0;
        // One byte at a time, so nothing after the line break is taken from the pipe.
        const ssize_t n = ::read(fd, &c, 1);
        // End of file means the child closed its output or exited; an unfinished line is
        // discarded.
        if (n <= 0) {
            return {};
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return {};
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> options, double startTimeout, std::string program)
    : dumpPath_(makeDumpPath()) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create pipes");
    }
    std::vector<std::string> args{program, "--stdin-lifetime", "--dump", dumpPath_};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers refer into the strings of args, so args must not change between here and the
    // spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lose close-on-exec while the original pipe ends keep it. The child thus holds
    // no copy of the writing end of its own input, and closing stdinFd_ gives it end of file.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // posix_spawn returns the error number itself. pid_ is reset because its value is unspecified
    // after a failure, and a stray pid must never be signalled.
    if (spawned != 0) {
        pid_ = -1;
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        ::unlink(dumpPath_.c_str());
        throw std::runtime_error("cannot start " + program);
    }
    devicePath_ = readFirstLine(stdoutFd_, after(startTimeout));
    if (devicePath_.empty()) {
        // No destructor runs for a constructor that throws.
        killAndReap();
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        ::unlink(dumpPath_.c_str());
        throw std::runtime_error(program + " printed no device path");
    }
}

SimProcess::~SimProcess() {
    // The child has to be gone before its dump file is removed, or it could still write there.
    stop();
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    ::unlink(dumpPath_.c_str());
}

bool SimProcess::running() {
    if (!ended_ && pid_ > 0) {
        // A zero timeout makes a single check, which also reaps a child that has exited.
        waitExit(0);
    }
    return !ended_ && pid_ > 0;
}

// Polls until the child ends or the timeout passes. An empty result can mean a timeout or an end
// without a normal exit, such as by a signal; ended_ tells them apart.
std::optional<int> SimProcess::waitExit(double timeout) {
    const auto deadline = after(timeout);
    while (!ended_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // A waitpid error other than an interruption also counts as the end, since there is no
        // child left to wait for; exitStatus_ then stays as it was.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            ended_ = true;
            if (done == pid_ && WIFEXITED(status)) {
                exitStatus_ = WEXITSTATUS(status);
            }
            break;
        }
        if (Steady::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return exitStatus_;
}

void SimProcess::killAndReap() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // This wait has no time limit, which is fine after SIGKILL, as the child cannot catch or
        // ignore it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
    }
}

// Asks with SIGTERM first, so the child can finish in its own way, and kills it only after the
// timeout. The result is then empty, because status was taken before the kill. For a child that
// already ended, it returns the stored status.
std::optional<int> SimProcess::stop(double timeout) {
    if (pid_ <= 0 || ended_) {
        return exitStatus_;
    }
    ::kill(pid_, SIGTERM);
    const std::optional<int> status = waitExit(timeout);
    if (!ended_) {
        killAndReap();
    }
    return status;
}

std::optional<int> SimProcess::closeInputAndWait(double timeout) {
    // Sends no signal: the child sees end of file on its input. If it does not exit in time it
    // keeps running, and stop() still applies.
    closeFd(stdinFd_);
    return waitExit(timeout);
}

std::optional<nlohmann::json> SimProcess::dump() const {
    // While the child lives, the file may be empty or half written.
    if (!ended_) {
        return std::nullopt;
    }
    std::ifstream file(dumpPath_);
    // With exceptions off, bad JSON gives a discarded value. A file still empty, as makeDumpPath
    // leaves it, ends up as nullopt this way.
    nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

}  // namespace tav::test

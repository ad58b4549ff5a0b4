/*
 * Forks and executes a program with both outputs on pipes, then loops in the parent until both
 * pipes end or the time limit passes. Each turn first checks the triggers of RunOptions against
 * the time and the text gathered so far, then polls and reads more. The child is reaped after the
 * loop, which yields its status and run time.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tav::test {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Does one read and tells whether the stream is still open. End of file or a real error gives
// false; an interrupted or empty read gives true, so the caller tries again.
bool drain(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
        return true;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program; the dup2 copies in the child
    // do not inherit the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leaves by _exit on failure, so it does not run the parent's exit handlers or flush
    // its copied stdio buffers.
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, STDIN_FILENO);
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. The caller sees this as an ordinary status: 127 for a
        // program that did not start, 126 for a failed chdir. execv does not search PATH.
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    RunResult result;
    bool interrupted = false;
    bool acted = false;
    bool out_open = true;
    bool err_open = true;
    bool out_closed_early = false;
    // The parent's write ends are closed by now; if they were not, the reads would never see end
    // of file.
    while (out_open || err_open) {
        const double elapsed = secondsSince(start);
        // Whichever condition comes first sends the signal, and it is sent once. The search covers
        // all the text so far, so a match split over two reads is still found.
        if (!interrupted &&
            ((options.interruptAfterSeconds && elapsed >= *options.interruptAfterSeconds) ||
             (options.interruptAfterOutput &&
              result.out.find(*options.interruptAfterOutput) != std::string::npos) ||
             (options.interruptAfterError &&
              result.err.find(*options.interruptAfterError) != std::string::npos))) {
            ::kill(pid, options.interruptSignal);
            interrupted = true;
            result.interruptedAt = elapsed;
        }
        if (out_open && options.closeOutputAfter &&
            result.out.find(*options.closeOutputAfter) != std::string::npos) {
            ::close(out_pipe[0]);
            out_open = false;
            out_closed_early = true;
            result.interruptedAt = elapsed;
        }
        if (!acted && options.whenOutput &&
            result.out.find(options.whenOutput->text) != std::string::npos) {
            // The action runs on this thread, so no output is read and no limit is checked until
            // it returns.
            acted = true;
            options.whenOutput->action();
        }
        if (elapsed >= options.timeout) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // poll ignores a negative descriptor, which drops a finished stream. The 20 ms wait lets
        // the time checks above run even when the child is silent.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        ::poll(fds, 2, 20);
        // A hangup can leave unread data in the pipe, so only drain finding the end closes the
        // stream.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
            out_open = drain(out_pipe[0], result.out);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
            err_open = drain(err_pipe[0], result.err);
    }
    if (!out_closed_early)
        ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int wstatus = 0;
    // A signal may interrupt the wait, so it is repeated until the child is reaped.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.seconds = secondsSince(start);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

}  // namespace tav::test

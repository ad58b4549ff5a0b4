// Wine for the tests that run Windows programs on this Linux machine: one
// prefix for all of them (made on first use, under a lock, since tests run in
// parallel), pseudo-terminals mapped into it as COM ports, and a Windows
// program driven one command line at a time. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace tav::test {

// The prefix the tests use, from TAV_WINEPREFIX or the build's default.
inline std::string winePrefix() {
    const char* given = std::getenv("TAV_WINEPREFIX");
    return given && *given ? given : TAV_TEST_WINEPREFIX;
}

// Runs a program with no descriptor of ours and waits (bounded) for it.
inline void runWithoutOurOutput(std::vector<const char*> args, double timeout = 300) {
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(devnull, fd);
        ::execv(args[0], const_cast<char**>(args.data()));
        _exit(127);
    }
    if (pid < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        ::usleep(20'000);
    }
}

// Starts the prefix's wineserver and Wine's own service processes, which
// then stay for the tests (and a minute after), holding no descriptor of
// ours: started by a program under test, they would inherit its output pipes
// and keep them open long after it ended.
inline void startWineSession() {
    runWithoutOurOutput({TAV_WINESERVER_PATH, "-p60"});
    runWithoutOurOutput({TAV_WINE_PATH, "wineboot"});
}

// Sets up the environment every Wine child inherits, and makes the prefix if
// it is not there yet (which takes Wine a while, once).
inline void prepareWine() {
    const std::string prefix = winePrefix();
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No offer to install Wine's .NET and HTML engines into a new prefix.
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    std::filesystem::create_directories(prefix);
    const std::string lockPath = prefix + "/.tav-tests.lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + lockPath);
    if (!std::filesystem::exists(prefix + "/system.reg")) {
        // A new prefix: wineboot makes it, and its registry reaches the disk
        // only when the server that wineboot started ends.
        runWithoutOurOutput({TAV_WINE_PATH, "wineboot", "--init"});
        runWithoutOurOutput({TAV_WINESERVER_PATH, "--wait"});
    }
    startWineSession();
    ::close(lock);
    if (!std::filesystem::exists(prefix + "/system.reg"))
        throw std::runtime_error("Wine could not make its prefix " + prefix);
}

// Prepares Wine once per test program; each call gives the reason it could
// not be prepared, empty when it was. Fixtures check it in SetUp(), so that
// a Wine that cannot start fails every test instead of leaving them skipped.
inline const std::string& wineFailure() {
    static const std::string failure = [] {
        try {
            prepareWine();
            return std::string();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }();
    return failure;
}

// A device of this machine seen by Windows programs as COMn: the link
// dosdevices/comN that Wine follows. The number is the first free one from
// 20 up, so that names of two digits (which need "\\.\" to open) are the
// norm, and tests running at once never share one.
class MappedComPort {
  public:
    explicit MappedComPort(const std::string& device) {
        const std::string folder = winePrefix() + "/dosdevices/";
        for (unsigned number = 20; number < 250; ++number) {
            const std::string link = folder + "com" + std::to_string(number);
            if (::symlink(device.c_str(), link.c_str()) == 0) {
                number_ = number;
                link_ = link;
                return;
            }
            if (errno != EEXIST)
                throw std::runtime_error("cannot map " + device + " at " + link);
        }
        throw std::runtime_error("no free COM number in " + folder);
    }
    ~MappedComPort() { ::unlink(link_.c_str()); }
    MappedComPort(const MappedComPort&) = delete;
    MappedComPort& operator=(const MappedComPort&) = delete;

    unsigned number() const { return number_; }
    std::string name() const { return "COM" + std::to_string(number_); }

  private:
    unsigned number_ = 0;
    std::string link_;
};

// A Windows program under Wine that reads command lines on its standard
// input and answers each with one line.
class WineProgram {
  public:
    explicit WineProgram(const std::string& program) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            const char* args[] = {TAV_WINE_PATH, program.c_str(), nullptr};
            ::execv(args[0], const_cast<char**>(args));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~WineProgram() {
        if (in_ >= 0)
            ::close(in_);
        // Closed input ends the program; one that hangs is killed.
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            ::usleep(100'000);
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    WineProgram(const WineProgram&) = delete;
    WineProgram& operator=(const WineProgram&) = delete;

    // Sends one command and gives its answer line, or "(no answer)" when
    // none came within timeout seconds. The first answer also waits for
    // Wine to start, which takes seconds on a busy machine.
    std::string ask(const std::string& command, double timeout = 120) {
        const std::string line = command + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "(no answer)";
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (true) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string answer = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!answer.empty() && answer.back() == '\r')
                    answer.pop_back();
                return answer;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return "(no answer)";
            char buffer[512];
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0)
                return "(no answer)";
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace tav::test

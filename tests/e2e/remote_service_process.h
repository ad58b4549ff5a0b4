// Runs the built tav_serial_service as a child process on 127.0.0.1 with a
// free port: started with the given options, its port read from the line it
// prints, stopped with SIGTERM (SIGKILL if it overstays). The child gets
// SIGTERM as well when the test process dies. No call blocks past its limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tav::test {

class ServiceProcess {
  public:
    explicit ServiceProcess(std::vector<std::string> options, double startTimeout = 5.0) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> args{TAV_SERIAL_SERVICE_PATH, "--port", "0", "--log-level",
                                      "ERROR"};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        outFd_ = out[0];
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        port_ = readPort(startTimeout);
        if (port_.empty()) {
            stop();
            throw std::runtime_error("tav_serial_service printed no port");
        }
    }
    ~ServiceProcess() {
        stop();
        if (outFd_ >= 0)
            ::close(outFd_);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    std::string host() const { return "127.0.0.1:" + port_; }
    uint16_t port() const { return static_cast<uint16_t>(std::stoi(port_)); }

    // A service that stops answering altogether (SIGSTOP), as a hung or
    // vanished host does while its connections stay open; and back.
    void suspend() {
        if (pid_ > 0)
            ::kill(pid_, SIGSTOP);
    }
    void resume() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }

    // SIGTERM, then up to timeout for the exit; the exit status, or none
    // when it had to be killed.
    std::optional<int> stop(double timeout = 5.0) {
        if (pid_ <= 0)
            return exitStatus_;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a suspended service takes its SIGTERM now
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return exitStatus_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        if (WIFEXITED(status))
            exitStatus_ = WEXITSTATUS(status);
        return exitStatus_;
    }

  private:
    // "tav_serial_service listening on port N"
    std::string readPort(double timeout) {
        std::string text;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd pfd{outFd_, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char buffer[128];
            const ssize_t count = ::read(outFd_, buffer, sizeof buffer);
            if (count <= 0)
                return "";
            text.append(buffer, static_cast<size_t>(count));
        }
        const std::string line = text.substr(0, text.find('\n'));
        const size_t space = line.rfind(' ');
        return space == std::string::npos ? "" : line.substr(space + 1);
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string port_;
    std::optional<int> exitStatus_;
};

}  // namespace tav::test

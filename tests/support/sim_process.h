// Runs the built tav_ble_sim as a child process for tests: starts it with the
// given options, reads the device path it prints, and stops it with SIGTERM
// (SIGKILL if it does not end in time). The child always gets
// --stdin-lifetime with a pipe on its standard input, so it ends by itself
// when the test process goes away, and --dump to a file of its own, read back
// by dump(). No call blocks past its time limit.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tav::test {

class SimProcess {
  public:
    // Throws std::runtime_error when the program cannot be started or prints
    // no device path within startTimeout seconds (the child is then gone).
    explicit SimProcess(std::vector<std::string> options = {}, double startTimeout = 5.0,
                        std::string program = TAV_SIM_PATH);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& devicePath() const { return devicePath_; }
    bool running();

    // SIGTERM, then waits up to timeout seconds (SIGKILL after that). Gives the
    // exit status, or none when the child had to be killed. Later calls give
    // the first result.
    std::optional<int> stop(double timeout = 5.0);
    // Closes the child's standard input and waits up to timeout for it to end
    // by itself; gives the exit status, or none when it did not end.
    std::optional<int> closeInputAndWait(double timeout = 5.0);
    // The dump the child wrote on exit; none before it ended or without one.
    std::optional<nlohmann::json> dump() const;

  private:
    std::optional<int> waitExit(double timeout);
    void killAndReap();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    bool ended_ = false;
    std::optional<int> exitStatus_;
    std::string devicePath_;
    std::string dumpPath_;
};

}  // namespace tav::test

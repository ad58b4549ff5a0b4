// Runs a program for end-to-end tests and captures what it prints. Never
// blocks past its time limit: a child that overstays is killed and reported.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tav::test {

struct RunResult {
    int status = -1;        // exit status 0..255; -1 when killed by a signal
    std::string out;        // standard output
    std::string err;        // standard error
    bool timedOut = false;  // killed for overstaying
    double seconds = 0;     // wall time from start to exit
    // When the signal of RunOptions went out (or standard output was
    // closed), in seconds from the start.
    std::optional<double> interruptedAt;
};

struct RunOptions {
    double timeout = 30.0;
    // Send SIGINT once standard output contains this text...
    std::optional<std::string> interruptAfterOutput;
    // ...or this many seconds after the start.
    std::optional<double> interruptAfterSeconds;
    int interruptSignal = SIGINT;
    // Also send it once standard error contains this text.
    std::optional<std::string> interruptAfterError;
    std::optional<std::string> workingDirectory;
    // Runs action once, as soon as standard output contains text: lets a test
    // act at a known point of the run instead of after a guessed delay.
    struct OutputTrigger {
        std::string text;
        std::function<void()> action;
    };
    std::optional<OutputTrigger> whenOutput;
    // Closes the reading end of standard output once it contains this text,
    // as `| head` does; what the program writes afterwards is lost.
    std::optional<std::string> closeOutputAfter;
};

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace tav::test

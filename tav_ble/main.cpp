// tav_ble: maintenance tool for the BLE radio adapter board.
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Set from the SIGINT handler; the radio test's reception loop polls it.
std::atomic<bool> g_interrupted{false};

extern "C" void onInterrupt(int) {
    g_interrupted.store(true);
}

void catchInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    tav::FlowEnv env;
    env.interrupted = &g_interrupted;
    env.catchInterrupt = catchInterrupt;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // -1 reaches the shell as 255.
    return tav::cli::Main(arguments, env) & 0xFF;
}

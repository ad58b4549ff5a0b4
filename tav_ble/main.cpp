// tav_ble: maintenance tool for the BLE radio adapter board.
#include <string>
#include <vector>

#include "commands.h"
#include "process_signals.h"

int main(int argc, char** argv) {
    tav::FlowEnv env;
    env.interruption = &tav::cli::installSignalHandlers();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // -1 reaches the shell as 255.
    return tav::cli::Main(arguments, env) & 0xFF;
}

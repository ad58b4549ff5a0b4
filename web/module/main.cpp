// tav_ble in the page: the tool's own command line and flows. The page calls
// main() once per module instance with the command line it built, the image
// in the module's file system, and Module.tavWeb as the bridge to its Web
// Serial port, its console and its Cancel button.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "event_channel.h"
#include "process_signals.h"

int main(int argc, char** argv) {
    tav::FlowEnv env;
    env.interruption = &tav::cli::installSignalHandlers();
    tav::web::EventChannel events;
    env.eventStream = &events;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = tav::cli::Main(arguments, env);
    // The runtime stays up after main returns (the page reads the log file
    // from it), so nothing flushes the streams but this.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // -1 reaches the page as 255, as it reaches a shell.
    return status & 0xFF;
}

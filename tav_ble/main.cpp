// tav_ble: maintenance tool for the BLE radio adapter board.
#include <string>
#include <vector>

#include "aux/program_arguments.h"
#include "aux/standard_streams.h"
#include "commands.h"
#include "process_signals.h"

int main(int argc, char** argv) {
    tav::prepareStandardStreams();
    tav::FlowEnv env;
    env.interruption = &tav::cli::installSignalHandlers();
    const std::vector<std::string> arguments = tav::programArguments(argc, argv);
    // -1 reaches the shell as 255.
    return tav::cli::Main(arguments, env) & 0xFF;
}

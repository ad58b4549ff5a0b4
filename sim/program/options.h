// The simulator program's command line, parsed in-process so that tests can
// check it without starting the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim_config.h"
#include "serial_api_adapter.h"

namespace tav::sim {

struct ProgramOptions {
    SimConfig config;
    // How the adapter speaks Serial API after a radio test command.
    SerialApiAdapterOptions serialApi;
    SerialApiFaults serialApiFaults;
    bool pace = false;           // put output out at the line rate
    bool stdinLifetime = false;  // end when standard input reaches its end
    bool help = false;
    bool version = false;
    std::optional<std::string> dumpPath;
    std::optional<std::string> linkPath;
};

struct ParsedOptions {
    std::optional<ProgramOptions> options;  // none: see error
    std::string error;
};

// args without the program name. Integers are decimal or hexadecimal with a
// 0x prefix; each option may be given as "--name value" or "--name=value".
ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string usageText(std::string_view program);

// Unsigned integer in decimal or 0x-hexadecimal, at most max; none otherwise.
std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max);

}  // namespace tav::sim

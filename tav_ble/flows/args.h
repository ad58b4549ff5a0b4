// The parsed command line: one field per option, named after its long name.
// A field the chosen subcommand does not define stays absent.
#pragma once

#include <optional>
#include <string>

namespace tav {

struct Args {
    std::string command;  // empty when no subcommand was given
    std::optional<std::string> device;
    std::optional<long long> baudrate;
    // -b auto: baudrate stays absent until the adapter's speed is found.
    bool baudrate_auto = false;
    std::optional<std::string> debug;
    std::optional<std::string> debug_filename;
    std::optional<std::string> debug_format;
    std::optional<std::string> filename;
    std::optional<long long> new_;  // `new`, the uart speed
    std::optional<std::string> mode;
    std::optional<std::string> freq;
    std::optional<long long> channel;
    std::optional<long long> power;
    std::optional<long long> timeout;
    bool force = false;    // bootloader: write a container for another chip family
    bool json = false;     // JSON Lines events on standard output instead of the console
    bool at_host = false;  // run on the remote port's host, as a job of its service
};

}  // namespace tav

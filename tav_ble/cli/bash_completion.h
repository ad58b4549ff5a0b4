// The bash completion of the tool, written from its command-line table, so
// that what the shell offers is what the parser takes.
#pragma once

#include <string>

#include "arg_parser.h"

namespace tav::cli {

// A script for bash: defines _PROG and registers it with "complete -F".
// Subcommands first; then each subcommand's option names, the choices of
// an option that has some, files for file arguments and the serial devices
// present for a device option.
std::string bashCompletionScript(const ArgParser& parser);

}  // namespace tav::cli

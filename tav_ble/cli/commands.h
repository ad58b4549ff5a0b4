// The tool's command line: its grammar, the parsed record and dispatch.
#pragma once

#include <string>
#include <vector>

#include "arg_parser.h"
#include "args.h"
#include "flow_env.h"

namespace tav::cli {

inline constexpr int EXIT_USAGE = 2;

// The parser with every subcommand, option, default, choice and help text.
const ArgParser& toolParser();

// Copies parsed values into the record's fields.
Args toArgs(const ParseResult& parsed);

// Parses the arguments (without the program name), runs the chosen handler
// and returns the exit status. Help goes to standard output, usage errors to
// standard error.
int Main(const std::vector<std::string>& arguments, FlowEnv& env);

}  // namespace tav::cli

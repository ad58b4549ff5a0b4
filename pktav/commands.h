// The three subcommands of tav_pktav. Each reads its inputs, checks them
// completely, and only then writes its one output file; each prints its
// result to out and its failure to err, and returns the exit status.
#pragma once

#include <ostream>

#include "options.h"

namespace tav::pktav {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

int runPack(const PackOptions& options, std::ostream& out, std::ostream& err);
int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err);
int runExtract(const ExtractOptions& options, std::ostream& out, std::ostream& err);

// The whole program on its arguments (without the program name).
int runPktav(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tav::pktav

// The simulator program from its arguments to its exit status:
// 0 after a clean stop, 1 when the pseudo-terminal, the link or the dump
// fails, 2 for a command-line error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tav::sim {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// args without the program name; the device path goes to out, diagnostics to err.
int runProgram(const std::string& program, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);

}  // namespace tav::sim

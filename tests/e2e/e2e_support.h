// Shared pieces of the end-to-end tests: the built tool and simulator run as
// processes, output compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_process.h"
#include "sim_process.h"

namespace tav::test {

// The closing line of a step: text padded to 40, a space, 30 dots, the
// result word right-aligned in 30 columns.
inline std::string stepLine(const std::string& text, const std::string& word = "OK") {
    std::string line = "\r" + text;
    if (text.size() < 40) line.append(40 - text.size(), ' ');
    line += " " + std::string(30, '.');
    if (word.size() < 30) line.append(30 - word.size(), ' ');
    return line + word + "\n";
}

inline RunResult runTool(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), TAV_BLE_PATH);
    return runProcess(args, options);
}

class EndToEnd : public ::testing::Test {
protected:
    // Build times print in local time; pin the zone so expectations hold.
    static void SetUpTestSuite() { ::setenv("TZ", "UTC", 1); }
};

}  // namespace tav::test

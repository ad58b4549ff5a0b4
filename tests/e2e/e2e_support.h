// Shared pieces of the end-to-end tests: the built tool and simulator run as
// processes, output compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console_lines.h"
#include "run_process.h"
#include "sim_process.h"

namespace tav::test {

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

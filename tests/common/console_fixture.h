// Captures the console and the log, and resets the console's process-wide
// state around each test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "aux/console.h"
#include "log/logging.h"

namespace tav::test {

class ConsoleCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Also done before the test, in case earlier code in the process left a step open or
        // errors counted.
        resetConsole();
        setConsoleStreamForTesting(&console);
        log::setStreamForTesting(&logged);
        log::Settings settings;
        settings.level = log::DEBUG;
        // No time in the format, so tests can compare the whole log text.
        settings.format = "%(levelname)s %(message)s";
        ASSERT_FALSE(log::configure(settings).has_value());
    }
    // The streams are members of the fixture, so the console and the log must let go of them
    // before it is destroyed.
    void TearDown() override {
        setConsoleStreamForTesting(nullptr);
        log::setStreamForTesting(nullptr);
        ASSERT_FALSE(log::configure(log::Settings{}).has_value());
        resetConsole();
    }
    // The error count and the list are cleared together, so that numbering starts at 0 again.
    static void resetConsole() {
        global_stat.clear();
        global_cli_on = true;
        global_progress_handler = nullptr;
        global_step_result_handler = nullptr;
        global_error_count = 0;
        global_errors.clear();
    }

    std::ostringstream console;
    std::ostringstream logged;
};

}  // namespace tav::test

/*
 * Compares the console and log text of the status functions character by character. The functions
 * share process-wide state: global_stat holds the text of the open step, and the error list and
 * count grow with each printError. What a call prints therefore depends on the calls before it,
 * and several tests empty the console stream halfway to look only at the later output. The fixture
 * gives each test a fresh state.
 */
#include "aux/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_fixture.h"

namespace tav {
namespace {

using test::ConsoleCapture;

const std::string kDots(30, '.');

// Step texts fill 40 columns; a longer one is returned unchanged.
std::string padded(const std::string& text) {
    return text.size() >= 40 ? text : text + std::string(40 - text.size(), ' ');
}

std::string bar(int equals, int spaces, int shown) {
    return " [" + std::string(equals, '=') + ">" + std::string(spaces, ' ') + "] (" +
           std::to_string(shown) + "%)";
}

using ConsoleTest = ConsoleCapture;

TEST_F(ConsoleTest, ProgressBarsHaveFiftyColumnsBelowOneHundred) {
    struct Case {
        double prc;
        int equals, spaces, shown;
    };
    // One = stands for two percent, rounded down: 33.3 gives 16, then > and 33 spaces, 50 columns
    // in all. The number shown is cut, not rounded, so 99.9 shows 99. At 100 the 50 = and the >
    // make 51 columns.
    const Case cases[] = {
        {0, 0, 49, 0}, {50, 25, 24, 50}, {33.3, 16, 33, 33}, {99.9, 49, 0, 99}, {100, 50, 0, 100}};
    for (const Case& c : cases) {
        console.str("");
        printStatus("Writing data", c.prc);
        EXPECT_EQ(console.str(), "\r" + padded("Writing data") + bar(c.equals, c.spaces, c.shown))
            << c.prc;
    }
}

// Progress may be reported very often, so the log gets a line at 0 and at 100 but none for the 37
// between.
TEST_F(ConsoleTest, ProgressLogsOnlyStartAndFinish) {
    printStatus("Writing data", 0);
    printStatus("Writing data", 37);
    printStatus("Writing data", 100);
    EXPECT_EQ(logged.str(),
              "INFO Status: Writing data Started\nINFO Status: Writing data Finished\n");
}

TEST_F(ConsoleTest, StatusWithoutPercentageDrawsDotsAndLogs) {
    printStatus("Waiting for update");
    EXPECT_EQ(console.str(), "\r" + padded("Waiting for update") + " " + kDots);
    EXPECT_EQ(logged.str(), "INFO Status: Waiting for update\n");
    EXPECT_EQ(global_stat, "Waiting for update");
}

TEST_F(ConsoleTest, LongTextIsNeverCut) {
    const std::string text(45, 'x');
    printStatus(text);
    EXPECT_EQ(console.str(), "\r" + text + " " + kDots);
}

// The result word ends at a fixed column: 28 spaces and OK take 30 columns, as do 24 spaces and
// FAILED. Closing empties global_stat, which marks that no step is open.
TEST_F(ConsoleTest, ClosingLineRightAlignsTheResultWord) {
    finallizeStepStatus("Openning port", "OK");
    EXPECT_EQ(console.str(),
              "\r" + padded("Openning port") + " " + kDots + std::string(28, ' ') + "OK\n");
    EXPECT_TRUE(global_stat.empty());
    EXPECT_TRUE(logged.str().empty());
}

// The open step A is closed as OK before B starts with an empty bar.
TEST_F(ConsoleTest, InitStepClosesTheOpenStepFirst) {
    printStatus("A");
    console.str("");
    initStepStatus("B");
    EXPECT_EQ(console.str(), "\r" + padded("A") + " " + kDots + std::string(28, ' ') + "OK\n" +
                                 "\r" + padded("B") + bar(0, 49, 0));
    EXPECT_EQ(global_stat, "B");
}

// Only the remembered text changes, so A never gets a result word or a line break.
TEST_F(ConsoleTest, PlainStatusDoesNotCloseTheOpenStep) {
    printStatus("A");
    printStatus("B");
    EXPECT_EQ(console.str().find('\n'), std::string::npos);
    EXPECT_EQ(global_stat, "B");
}

// The first error closes the open step as FAILED. The second finds no step open and prints only
// itself. The stored entries hold the number, padded to two places, and the text, without the word
// Error.
TEST_F(ConsoleTest, ErrorsCloseTheStepAndAreNumbered) {
    printStatus("Step");
    console.str("");
    printError("first");
    printError("second");
    EXPECT_EQ(console.str(), "\r" + padded("Step") + " " + kDots + std::string(24, ' ') +
                                 "FAILED\n" + "\nError  0\t first\n\nError  1\t second\n");
    EXPECT_EQ(global_errors, (std::vector<std::string>{" 0\t first", " 1\t second"}));
    EXPECT_EQ(global_error_count, 2);
}

TEST_F(ConsoleTest, ConsoleOffStillNotifiesAndLogs) {
    std::vector<std::pair<std::string, double>> seen;
    cli_setGlobalStatusHandler(
        [&](const std::string& text, double prc) { seen.emplace_back(text, prc); });
    // Switches off only the console text; the handler and the log still get both calls.
    cli_Enable(false);
    printStatus("Quiet", 0);
    printStatus("Quiet");
    EXPECT_TRUE(console.str().empty());
    EXPECT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0], std::make_pair(std::string("Quiet"), 0.0));
    EXPECT_EQ(logged.str(), "INFO Status: Quiet Started\nINFO Status: Quiet\n");
}

// The ten-column indent is for the console only; the log gets the text as one record with its line
// break kept.
TEST_F(ConsoleTest, InfoIndentsEveryLine) {
    printInfo("one\ntwo");
    EXPECT_EQ(console.str(), "          one\n          two\n");
    EXPECT_EQ(logged.str(), "INFO one\ntwo\n");
}

}  // namespace
}  // namespace tav

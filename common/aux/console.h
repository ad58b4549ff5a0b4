// Step lines, progress bars and numbered errors on the console (standard
// output), with a short record of each step in the log. The state below is
// process-wide and used from the main thread only.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// A percentage of 255 marks a step without a bar: its line shows dots.
inline constexpr double PRC_NONE = 255;

using StatusHandler = std::function<void(const std::string& text, double prc)>;
// Told of every closing step line: its text and its result word.
using StepResultHandler = std::function<void(const std::string& text, const std::string& stat)>;

// The text of the open step; empty when no step is open.
extern std::string global_stat;
extern bool global_cli_on;
extern StatusHandler global_progress_handler;
extern StepResultHandler global_step_result_handler;
extern int global_error_count;
extern std::vector<std::string> global_errors;

void cli_Enable(bool on);
void cli_setGlobalStatusHandler(StatusHandler handler);
// Installs (or, with an empty handler, removes) the observer of closing step
// lines. Like the status observer it is told even with the console off, so a
// machine-readable report can replace the console.
void cli_setGlobalStepResultHandler(StepResultHandler handler);

// Opens or redraws the step line, in place (no line feed).
void printStatus(std::string_view text, double prc = PRC_NONE, bool force_close = false);
void printCurrStatusProgress(double prc);
void initStepStatus(std::string_view text);
// Prints the closing line "text ....... stat_text" and leaves no step open.
void finallizeStepStatus(std::string_view text, std::string_view stat_text);
void finallizeStatus(std::string_view stat = "OK");
void printNL();
void printInfo(std::string_view text);
void printError(std::string_view text);

// Where console output goes; standard output unless a test captures it.
std::ostream& consoleStream();
void setConsoleStreamForTesting(std::ostream* stream);

}  // namespace tav

/*
 * Draws step lines and progress bars in place, closes them with a result word and numbers the
 * errors. global_stat holds the open step's text: printStatus sets it, finallizeStepStatus clears
 * it, and printError uses it to close a running step as failed. Observers and the log are served
 * even when the console is off.
 */
#include "aux/console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "log/logging.h"

namespace tav {

std::string global_stat;
bool global_cli_on = true;
StatusHandler global_progress_handler;
StepResultHandler global_step_result_handler;
int global_error_count = 0;
std::vector<std::string> global_errors;

namespace {

constexpr std::string_view kDots = "..............................";  // 30 dots
constexpr int kBarWidth = 50;

std::ostream* g_console = nullptr;

// A run of count copies of c, written straight to the stream: a progress bar
// is redrawn for every piece of a transfer.
void putRun(std::ostream& out, char c, size_t count) {
    std::fill_n(std::ostreambuf_iterator<char>(out), count, c);
}

// "%-40s": padded on the right to 40 columns, never cut.
void putPadRight40(std::ostream& out, std::string_view text) {
    out << text;
    if (text.size() < 40)
        putRun(out, ' ', 40 - text.size());
}

void putPadLeft(std::ostream& out, std::string_view text, size_t width) {
    if (text.size() < width)
        putRun(out, ' ', width - text.size());
    out << text;
}

}  // namespace

std::ostream& consoleStream() {
    return g_console ? *g_console : std::cout;
}
void setConsoleStreamForTesting(std::ostream* stream) {
    // The stream is not owned and must outlive its use here; null goes back to std::cout.
    g_console = stream;
}

void cli_Enable(bool on) {
    global_cli_on = on;
}
void cli_setGlobalStatusHandler(StatusHandler handler) {
    global_progress_handler = std::move(handler);
}

void cli_setGlobalStepResultHandler(StepResultHandler handler) {
    global_step_result_handler = std::move(handler);
}

void printStatus(std::string_view text, double prc, bool force_close) {
    // Without force_close, a new text simply replaces the open step, with no closing line or
    // result for the old one.
    if (!global_stat.empty() && force_close) {
        finallizeStatus("OK");
    }
    global_stat.assign(text);
    if (global_progress_handler) {
        global_progress_handler(global_stat, prc);
    }
    std::ostream& out = consoleStream();
    // An exact comparison is enough, since 255 has an exact double value.
    if (prc == PRC_NONE) {
        if (global_cli_on) {
            out.flush();
            out << '\r';
            putPadRight40(out, text);
            out << ' ' << kDots;
            out.flush();
        }
        log::info("Status: " + global_stat);
        return;
    }
    // Each character stands for 2 percent, and the count includes the arrow: 50 gives 26, drawn as
    // 25 equals signs, the arrow and 24 spaces.
    const int bar_count = static_cast<int>(std::floor(prc / 2)) + 1;
    if (global_cli_on) {
        out << '\r';
        putPadRight40(out, text);
        out << " [";
        putRun(out, '=', static_cast<size_t>(std::max(bar_count - 1, 0)));
        out << '>';
        // At 100 the count is 51, one more than the width; without the clamp, -1 would turn into a
        // huge size_t.
        putRun(out, ' ', static_cast<size_t>(std::max(kBarWidth - bar_count, 0)));
        out << "] (" << static_cast<long long>(prc) << "%)";
        out.flush();
    }
    // Only the two ends are logged, so the redraws between them do not fill the log.
    if (prc == 0) {
        log::info("Status: " + global_stat + " Started");
    } else if (prc == 100) {
        log::info("Status: " + global_stat + " Finished");
    }
}

void printCurrStatusProgress(double prc) {
    // The copy keeps the text independent of global_stat, which printStatus assigns and a progress
    // handler could change.
    printStatus(std::string(global_stat), prc);
}

void initStepStatus(std::string_view text) {
    printStatus(text, 0, true);
}

void finallizeStepStatus(std::string_view text, std::string_view stat_text) {
    const std::string line_text(text);  // text may view global_stat
    // Cleared before the handler runs, so the step already counts as closed there.
    global_stat.clear();
    if (global_step_result_handler) {
        global_step_result_handler(line_text, std::string(stat_text));
    }
    if (!global_cli_on) {
        return;
    }
    std::ostream& out = consoleStream();
    out << '\r';
    putPadRight40(out, line_text);
    out << ' ' << kDots;
    out.flush();
    // The dots end at column 71 and the result is right-aligned to column 101. That is also where
    // a bar at 100% ends, so for a text of up to 40 characters the closing line covers all of it.
    putPadLeft(out, stat_text, 30);
    out << '\n';
    out.flush();
}

void finallizeStatus(std::string_view stat) {
    finallizeStepStatus(std::string(global_stat), stat);
}

void printNL() {
    if (global_cli_on) {
        consoleStream() << '\n';
        consoleStream().flush();
    }
}

void printInfo(std::string_view text) {
    if (global_cli_on) {
        std::ostream& out = consoleStream();
        size_t start = 0;
        while (true) {
            const size_t end = text.find('\n', start);
            // On the last line end is npos, and substr cuts the oversized length to what remains.
            // An empty text still prints one indented line.
            out << "          " << text.substr(start, end - start) << '\n';
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        out.flush();
    }
    log::info(text);
}

void printError(std::string_view text) {
    // Closes the open step first, so the error does not land on its unfinished line.
    if (!global_stat.empty()) {
        finallizeStatus("FAILED");
    }
    char number[16];
    // The number is taken before the increment, so the first error is number 0.
    std::snprintf(number, sizeof number, "%2d", global_error_count);
    const std::string error_line = std::string(number) + "\t " + std::string(text);
    if (global_cli_on) {
        consoleStream() << "\nError " << error_line << '\n';
        consoleStream().flush();
    }
    global_errors.push_back(error_line);
    log::error(error_line);
    ++global_error_count;
}

}  // namespace tav

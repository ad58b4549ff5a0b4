#include "aux/console.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "log/logging.h"

namespace tav {

std::string global_stat;
bool global_cli_on = true;
StatusHandler global_progress_handler;
int global_error_count = 0;
std::vector<std::string> global_errors;

namespace {

constexpr std::string_view kDots = "..............................";  // 30 dots
constexpr int kBarWidth = 50;

std::ostream* g_console = nullptr;

// "%-40s": padded on the right to 40 columns, never cut.
std::string padRight40(std::string_view text) {
    std::string padded(text);
    if (padded.size() < 40)
        padded.append(40 - padded.size(), ' ');
    return padded;
}

std::string padLeft(std::string_view text, size_t width) {
    std::string padded;
    if (text.size() < width)
        padded.assign(width - text.size(), ' ');
    padded += text;
    return padded;
}

}  // namespace

std::ostream& consoleStream() {
    return g_console ? *g_console : std::cout;
}
void setConsoleStreamForTesting(std::ostream* stream) {
    g_console = stream;
}

void cli_Enable(bool on) {
    global_cli_on = on;
}
void cli_setGlobalStatusHandler(StatusHandler handler) {
    global_progress_handler = std::move(handler);
}

void printStatus(std::string_view text, double prc, bool force_close) {
    if (!global_stat.empty() && force_close) {
        finallizeStatus("OK");
    }
    global_stat = std::string(text);
    if (global_progress_handler) {
        global_progress_handler(global_stat, prc);
    }
    std::ostream& out = consoleStream();
    if (prc == PRC_NONE) {
        if (global_cli_on) {
            out.flush();
            out << '\r' << padRight40(text) << ' ' << kDots;
            out.flush();
        }
        log::info("Status: " + global_stat);
        return;
    }
    const int bar_count = static_cast<int>(std::floor(prc / 2)) + 1;
    if (global_cli_on) {
        const std::string bars(std::max(bar_count - 1, 0), '=');
        const std::string spaces(std::max(kBarWidth - bar_count, 0), ' ');
        out << '\r' << padRight40(text) << " [" << bars << '>' << spaces << "] ("
            << static_cast<long long>(prc) << "%)";
        out.flush();
    }
    if (prc == 0) {
        log::info("Status: " + global_stat + " Started");
    } else if (prc == 100) {
        log::info("Status: " + global_stat + " Finished");
    }
}

void printCurrStatusProgress(double prc) {
    printStatus(std::string(global_stat), prc);
}

void initStepStatus(std::string_view text) {
    printStatus(text, 0, true);
}

void finallizeStepStatus(std::string_view text, std::string_view stat_text) {
    const std::string line_text(text);  // text may view global_stat
    global_stat.clear();
    if (!global_cli_on) {
        return;
    }
    std::ostream& out = consoleStream();
    out << '\r' << padRight40(line_text) << ' ' << kDots;
    out.flush();
    out << padLeft(stat_text, 30) << '\n';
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
    if (!global_stat.empty()) {
        finallizeStatus("FAILED");
    }
    char number[16];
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

/*
 * Keeps the process-wide log in one lazily built Logger and writes records to its current
 * destination. configure prepares a format and a file, then swaps them in under the mutex; write
 * filters by level, fills a Record without the lock, and takes the lock only to render, output and
 * notify the observer. writeFormatted joins at the output step, so neither the level nor the
 * format applies to its text.
 */
#include "log/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "aux/utf8_path.h"
#include "log/log_format.h"

namespace tav::log {
namespace {

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct Logger {
    std::mutex mutex;
    // Atomic because enabled reads it without the mutex; the format, the destination and the
    // observer are used only with the mutex held.
    std::atomic<int> level{ERROR};
    // Dereferenced unchecked, so DEFAULT_FORMAT must always compile.
    LogFormat format = *LogFormat::compile(DEFAULT_FORMAT);
    std::unique_ptr<std::ofstream> file;
    std::ostream* testStream = nullptr;
    Observer observer;
    double startTime = wallSeconds();
    // The thread that first reaches logger() counts as the main one, and startTime is taken at
    // that same moment.
    std::thread::id mainThread = std::this_thread::get_id();

    // Call with the mutex held and keep it while using the result, since configure may destroy the
    // file behind the reference.
    std::ostream& stream() {
        if (testStream)
            return *testStream;
        if (file)
            return *file;
        return std::cerr;
    }
};

Logger& logger() {
    static Logger instance;
    return instance;
}

std::string baseName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string moduleName(const std::string& filename) {
    const size_t dot = filename.find_last_of('.');
    return dot == std::string::npos ? filename : filename.substr(0, dot);
}

// Function signatures from source_location carry return and parameter types;
// the record wants the bare name.
std::string bareFunctionName(std::string_view signature) {
    // For "void tav::log::write(int)" the cut at the parenthesis leaves "void tav::log::write",
    // the last space leaves "tav::log::write" and the last "::" leaves "write". A bare name
    // without a parenthesis passes through whole, as substr accepts npos as a length.
    const size_t paren = signature.find('(');
    std::string_view head = signature.substr(0, paren);
    const size_t space = head.find_last_of(' ');
    if (space != std::string_view::npos)
        head = head.substr(space + 1);
    const size_t scope = head.rfind("::");
    if (scope != std::string_view::npos)
        head = head.substr(scope + 2);
    return std::string(head);
}

}  // namespace

// Matching is exact and case-sensitive. Aliases do not survive a round trip: "FATAL" gives 50,
// which levelName turns into "CRITICAL".
std::optional<int> levelFromName(std::string_view name) {
    if (name == "CRITICAL" || name == "FATAL")
        return CRITICAL;
    if (name == "ERROR")
        return ERROR;
    if (name == "WARNING" || name == "WARN")
        return WARNING;
    if (name == "INFO")
        return INFO;
    if (name == "DEBUG")
        return DEBUG;
    if (name == "NOTSET")
        return NOTSET;
    return std::nullopt;
}

std::string levelName(int level) {
    switch (level) {
        case CRITICAL:
            return "CRITICAL";
        case ERROR:
            return "ERROR";
        case WARNING:
            return "WARNING";
        case INFO:
            return "INFO";
        case DEBUG:
            return "DEBUG";
        case NOTSET:
            return "NOTSET";
        default:
            // Levels between the named ones are legal, so 35 becomes "Level 35".
            return "Level " + std::to_string(level);
    }
}

std::optional<std::string> configure(const Settings& settings) {
    std::string why;
    auto format = LogFormat::compile(settings.format, &why);
    if (!format) {
        return "invalid log format: " + why;
    }
    std::unique_ptr<std::ofstream> file;
    if (settings.filename) {
        // Cleared so that a stale value from an earlier call is not reported as the reason for
        // this failure.
        errno = 0;
        file = std::make_unique<std::ofstream>(pathFromUtf8(*settings.filename), std::ios::app);
        if (!*file) {
            // Saved before the string building below, which could change errno.
            const int cause = errno;
            return "cannot open log file " + *settings.filename +
                   (cause ? ": " + std::string(std::strerror(cause)) : std::string());
        }
    }
    // Everything that can be refused has been checked by now, so an error return leaves the old
    // settings in force.
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    state.format = std::move(*format);
    // Closes the previous file, if any; a null pointer sends output back to standard error.
    state.file = std::move(file);
    state.level = settings.level;
    return std::nullopt;
}

// Observers run under this lock, so once this returns no thread is still inside the previous one.
void setObserver(Observer observer) {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    state.observer = std::move(observer);
}

void setStreamForTesting(std::ostream* stream) {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    state.testStream = stream;
}

bool enabled(int level) {
    return level >= logger().level.load(std::memory_order_relaxed);
}

void write(int level, std::string_view message, const SourceLocation& where) {
    if (!enabled(level)) {
        return;
    }
    Logger& state = logger();
    Record record;
    record.levelno = level;
    record.levelname = levelName(level);
    record.pathname = where.file_name();
    record.filename = baseName(record.pathname);
    record.module = moduleName(record.filename);
    record.funcName = bareFunctionName(where.function_name());
    record.lineno = static_cast<int>(where.line());
    record.created = wallSeconds();
    // Truncated, not rounded, to stay within 0 to 999: a fraction of .9996 gives 999, not 1000.
    record.msecs = static_cast<double>(
        static_cast<int>((record.created - static_cast<int64_t>(record.created)) * 1000));
    record.relativeCreated = (record.created - state.startTime) * 1000;
    record.thread = static_cast<int64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    record.threadName = std::this_thread::get_id() == state.mainThread ? "MainThread" : "Worker";
    record.process = getpid();
    record.message = std::string(message);

    std::lock_guard lock(state.mutex);
    std::ostream& out = state.stream();
    // One write per record: standard error is unbuffered.
    out << state.format.render(record) + '\n';
    // Pushes the record out of a file's buffer before the observer hears of it.
    out.flush();
    if (state.observer) {
        state.observer(level, record.message);
    }
}

void writeFormatted(std::string_view lines) {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    std::ostream& out = state.stream();
    // No line end is added here, so the caller's text must bring its own.
    out << lines;
    out.flush();
}

void writeFormatted(int level, std::string_view line, std::string_view message) {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    std::ostream& out = state.stream();
    out << line;
    out.flush();
    // The level serves only the observer; it does not filter the line.
    if (state.observer)
        state.observer(level, message);
}

}  // namespace tav::log

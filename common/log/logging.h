// The process-wide log: named levels, a %-style line format in the manner of
// "%(levelname)-8s [%(asctime)s]  %(message)s", and one destination (standard
// error or a file opened for appending). Safe to call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string>
#include <string_view>

namespace tav::log {

// Where a record comes from. clang 14 with libstdc++ 12 has no
// std::source_location (it lacks __builtin_source_location), and the fuzz
// build uses clang; Emscripten's libc++ has no <source_location> at all. So
// fall back to the builtins every compiler here has.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        return SourceLocation{file, line, function};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};
#endif

inline constexpr int CRITICAL = 50;
inline constexpr int ERROR = 40;
inline constexpr int WARNING = 30;
inline constexpr int INFO = 20;
inline constexpr int DEBUG = 10;
inline constexpr int NOTSET = 0;

inline constexpr std::string_view DEFAULT_FORMAT = "%(levelname)-8s [%(asctime)s]  %(message)s";

// Accepted names, in the order the command line lists them. FATAL is
// CRITICAL and WARN is WARNING.
inline constexpr std::string_view LEVEL_NAMES[] = {"CRITICAL", "FATAL", "ERROR", "WARN",
                                                   "WARNING",  "INFO",  "DEBUG", "NOTSET"};

std::optional<int> levelFromName(std::string_view name);
std::string levelName(int level);

struct Settings {
    int level = ERROR;
    std::string format{DEFAULT_FORMAT};
    std::optional<std::string> filename;  // absent: standard error
};

// Applies the settings. Returns an error text, and changes nothing, when the
// format cannot be honoured or the file cannot be opened for appending.
std::optional<std::string> configure(const Settings& settings);

// Sends records to the given stream instead (tests); nullptr restores stderr.
void setStreamForTesting(std::ostream* stream);

// Told of every record that is written, after it is written, with the
// logger's lock held: it must not log. Empty: nobody is told. Any thread.
using Observer = std::function<void(int level, std::string_view message)>;
void setObserver(Observer observer);

// True when a record of this level would be written; callers use it to skip
// building costly message texts.
bool enabled(int level);

void write(int level, std::string_view message,
           const SourceLocation& where = SourceLocation::current());

// Appends lines another process formatted (a job's log, with its own levels
// and times) to the destination as they are, whatever the level; the
// observer is not told.
void writeFormatted(std::string_view lines);
// The same for one record whose level and message the other process said:
// the observer is told of it as of a record of this process.
void writeFormatted(int level, std::string_view line, std::string_view message);

inline void critical(std::string_view m, const SourceLocation& w = SourceLocation::current()) {
    write(CRITICAL, m, w);
}
inline void error(std::string_view m, const SourceLocation& w = SourceLocation::current()) {
    write(ERROR, m, w);
}
inline void warning(std::string_view m, const SourceLocation& w = SourceLocation::current()) {
    write(WARNING, m, w);
}
inline void info(std::string_view m, const SourceLocation& w = SourceLocation::current()) {
    write(INFO, m, w);
}
inline void debug(std::string_view m, const SourceLocation& w = SourceLocation::current()) {
    write(DEBUG, m, w);
}

}  // namespace tav::log

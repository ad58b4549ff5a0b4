// Compiles and renders the %-style record format: "%(field)[flags][width]
// [.precision]type" and "%%". Unknown fields, conversions that do not suit the
// field, and stray '%' signs are refused when the format is compiled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tav::log {

struct Record {
    std::string name = "root";
    int levelno = 0;
    std::string levelname;
    std::string pathname;
    std::string filename;
    std::string module;
    std::string funcName;
    int lineno = 0;
    double created = 0;          // seconds since 1970
    double msecs = 0;            // milliseconds part of created, whole
    double relativeCreated = 0;  // milliseconds since the log was set up
    int64_t thread = 0;
    std::string threadName;
    int64_t process = 0;
    std::string processName = "MainProcess";
    std::string message;
};

class LogFormat {
  public:
    // The widest field and the longest precision a format may ask for: far
    // past any real log line, and small enough that no format can make one
    // record take the memory of the host that writes it.
    static constexpr int MAX_FIELD_SIZE = 1000;

    // Returns nothing when the format cannot be honoured.
    static std::optional<LogFormat> compile(std::string_view format, std::string* error = nullptr);

    std::string render(const Record& record) const;
    bool usesAsctime() const { return uses_asctime_; }

  private:
    struct Field {
        std::string key;
        std::string flags;
        std::optional<int> width;
        std::optional<int> precision;
        char conversion = 's';
    };
    using Piece = std::variant<std::string, Field>;

    std::vector<Piece> pieces_;
    bool uses_asctime_ = false;
};

// "YYYY-MM-DD HH:MM:SS,mmm" in local time.
std::string formatAsctime(double created);

}  // namespace tav::log

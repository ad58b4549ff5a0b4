// Exceptions of the serial I/O layer and the one place that logs a caught one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tav {

class TAVIOException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised by Port only when its raise-on-failure flag is set. `detail` is the
// cause in words (the text the port logged), for callers that tell the user.
class TAVSerialPortException : public TAVIOException {
  public:
    explicit TAVSerialPortException(const std::string& what, std::string detail = {})
        : TAVIOException(what), detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};

// Logs "***Exception <name>:<what>" at ERROR.
void tavProcessException(std::string_view name, std::string_view what);

}  // namespace tav

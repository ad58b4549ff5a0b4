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

// Raised by Port only when its raise-on-failure flag is set.
class TAVSerialPortException : public TAVIOException {
  public:
    using TAVIOException::TAVIOException;
};

// Logs "***Exception <name>:<what>" at ERROR.
void tavProcessException(std::string_view name, std::string_view what);

}  // namespace tav

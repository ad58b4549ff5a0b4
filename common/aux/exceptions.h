// Exceptions of the serial I/O layer and the one place that logs a caught one.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tav {

class TAVIOException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised by Port only when its raise-on-failure flag is set; the port's
// lastFailure() says why in words.
class TAVSerialPortException : public TAVIOException {
  public:
    using TAVIOException::TAVIOException;
};

// The text of a caught failure for a log line or a message. A Boost
// system_error's what() appends the error's category, number and the
// library's source location to the message ("Connection refused
// [system:111 at .../reactive_socket_connect_op.hpp:93:5 in function ...]");
// its code's message alone is the failure.
std::string failureText(const std::exception& e);

// Logs "***Exception <name>:<what>" at ERROR.
void tavProcessException(std::string_view name, std::string_view what);

}  // namespace tav

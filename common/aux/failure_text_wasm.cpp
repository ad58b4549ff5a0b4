#include "aux/exceptions.h"

namespace tav {

// The web build has no Asio errors to unwrap.
std::string failureText(const std::exception& e) {
    return e.what();
}

}  // namespace tav

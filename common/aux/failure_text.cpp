#include <boost/system/system_error.hpp>

#include "aux/exceptions.h"

namespace tav {

std::string failureText(const std::exception& e) {
    // Asio's and Beast's errors say more in their code's message than in
    // what(), which prefixes the call that failed.
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&e))
        return system->code().message();
    return e.what();
}

}  // namespace tav

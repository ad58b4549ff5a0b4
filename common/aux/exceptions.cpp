#include "aux/exceptions.h"

#include <boost/system/system_error.hpp>

#include "log/logging.h"

namespace tav {

std::string failureText(const std::exception& e) {
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&e))
        return system->code().message();
    return e.what();
}

void tavProcessException(std::string_view name, std::string_view what) {
    log::error("***Exception " + std::string(name) + ":" + std::string(what));
}

}  // namespace tav

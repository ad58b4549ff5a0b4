/*
 * Only logs and rethrows nothing, so what follows is up to the caller.
 */
#include "aux/exceptions.h"

#include "log/logging.h"

namespace tav {

void tavProcessException(std::string_view name, std::string_view what) {
    log::error("***Exception " + std::string(name) + ":" + std::string(what));
}

}  // namespace tav

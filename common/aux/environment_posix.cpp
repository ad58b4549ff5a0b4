/*
 * Looks a variable up with getenv and returns its own copy, treating an empty value as unset.
 */
#include "aux/environment.h"

#include <cstdlib>

namespace tav {

std::optional<std::string> environmentText(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

}  // namespace tav

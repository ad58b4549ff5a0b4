/*
 * Takes the system name from uname, or "Unknown" when that fails.
 */
#include "aux/platform_name.h"

#include <sys/utsname.h>

namespace tav {

std::string platformName() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.sysname) : std::string("Unknown");
}

}  // namespace tav

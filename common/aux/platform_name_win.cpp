#include "aux/platform_name.h"

namespace tav {

// Windows' own name for its family of systems; the release is not part of it.
std::string platformName() {
    return "Windows";
}

}  // namespace tav

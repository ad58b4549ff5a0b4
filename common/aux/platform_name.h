// The operating system's name as the platform reports it: "Linux" (uname's
// system name) or "Windows".
#pragma once

#include <string>

namespace tav {

std::string platformName();

}  // namespace tav

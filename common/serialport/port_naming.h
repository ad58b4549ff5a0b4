// Port names: plain device names, "vidpid:" and "uuid:" aliases and the "#"
// index after a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav {

// The device name the alias stands for, the name itself (cut before any '#')
// when it is no alias, or none when an alias matches no port. Throws
// std::invalid_argument when a number in the alias is not a number.
std::optional<std::string> portNameFromAlias(std::string_view alias,
                                             const std::optional<std::string>& host);

}  // namespace tav

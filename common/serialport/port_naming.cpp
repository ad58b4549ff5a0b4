#include "serialport/port_naming.h"

namespace tav {

std::optional<std::string> portNameFromAlias(std::string_view alias,
                                             const std::optional<std::string>& /*host*/) {
    // The index of a plain name is dropped.
    return std::string(alias.substr(0, alias.find('#')));
}

}  // namespace tav

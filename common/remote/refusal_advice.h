// What a user can do about a request a serial service refused, by the
// reason it gave; the same words from the tool and from the page.
#pragma once

#include <string>
#include <string_view>

namespace tav {

// ": tav_ports HOST lists the devices it offers" and the like, or "" for a
// reason with no advice. hostText: the service as the user named it.
std::string refusalAdvice(std::string_view hostText, std::string_view device,
                          std::string_view reason);

}  // namespace tav

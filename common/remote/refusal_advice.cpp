/*
 * Matches the service's reason by its exact text and returns a clause that starts with a colon, or
 * nothing, so that a caller can append the result to its own message without checking it.
 */
#include "remote/refusal_advice.h"

namespace tav {

std::string refusalAdvice(std::string_view hostText, std::string_view device,
                          std::string_view reason) {
    const std::string host(hostText);
    if (reason == "device not allowed") {
        return ": it offers devices with a USB identity, and others only when started with "
               "--allow " +
               std::string(device) + "; tav_ports " + host + " lists the devices it offers";
    }
    if (reason == "no such device")
        return ": tav_ports " + host + " lists the devices it offers";
    if (reason == "device busy")
        return ": another client has it open";
    return {};
}

}  // namespace tav

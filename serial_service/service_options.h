// The command line of tav_serial_service.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/logging.h"

namespace tav::service {

inline constexpr uint16_t DEFAULT_SERVICE_PORT = 8765;

struct ServiceOptions {
    // Loopback unless told otherwise: the service hands out the machine's
    // serial devices to whoever connects.
    std::string address = "127.0.0.1";
    uint16_t port = DEFAULT_SERVICE_PORT;  // 0 picks a free port
    // Devices that may be opened although they are not in the port list
    // (pseudo-terminals, devices the enumeration does not report).
    std::vector<std::string> allowed;
    int logLevel = log::INFO;
};

// Either options to run with, or a text to print and an exit status (help:
// 0, usage error: 2).
struct OptionsOutcome {
    std::optional<ServiceOptions> options;
    std::string text;
    int status = 0;
};

std::string serviceUsage();
OptionsOutcome parseServiceOptions(std::span<const std::string_view> args);

}  // namespace tav::service

#include "service_options.h"

#include <charconv>

namespace tav::service {
namespace {

OptionsOutcome usageError(const std::string& why) {
    return {std::nullopt, "tav_serial_service: " + why + "\n" + serviceUsage(), 2};
}

std::optional<uint16_t> portNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::string serviceUsage() {
    return "usage: tav_serial_service [--listen ADDRESS] [--port PORT] [--allow DEVICE]...\n"
           "                          [--log-level LEVEL]\n"
           "\n"
           "Relays this machine's serial devices to tav_ble over WebSocket\n"
           "(name a device as DEVICE@HOST:PORT on the tool's command line).\n"
           "\n"
           "  --listen ADDRESS   address to listen on (default 127.0.0.1)\n"
           "  --port PORT        TCP port (default 8765; 0 picks a free one)\n"
           "  --allow DEVICE     also allow opening DEVICE, which is not in the\n"
           "                     port list (repeatable)\n"
           "  --log-level LEVEL  CRITICAL, ERROR, WARNING, INFO or DEBUG (default INFO)\n";
}

OptionsOutcome parseServiceOptions(std::span<const std::string_view> args) {
    ServiceOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            return {std::nullopt, serviceUsage(), 0};
        }
        if (arg != "--listen" && arg != "--port" && arg != "--allow" && arg != "--log-level") {
            return usageError("unknown argument '" + std::string(arg) + "'");
        }
        if (i + 1 == args.size()) {
            return usageError(std::string(arg) + " needs a value");
        }
        const std::string_view value = args[++i];
        if (arg == "--listen") {
            options.address = value;
        } else if (arg == "--port") {
            const auto port = portNumber(value);
            if (!port)
                return usageError("invalid port '" + std::string(value) + "'");
            options.port = *port;
        } else if (arg == "--allow") {
            options.allowed.emplace_back(value);
        } else {
            const auto level = log::levelFromName(value);
            if (!level)
                return usageError("invalid log level '" + std::string(value) + "'");
            options.logLevel = *level;
        }
    }
    return {options, "", 0};
}

}  // namespace tav::service

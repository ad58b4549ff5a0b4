/*
 * Turns the service's command line into options to run with, or into a text and an exit status.
 * One pass over the arguments handles the flags, then the options that take the next argument as
 * their value, and stops at the first problem. Rules that join several options are checked after
 * the pass, so the order in which those were given does not matter. The token file check leaves
 * the pass early and never yields options.
 */
#include "service_options.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "remote/auth_token.h"
#include "tav_version.h"

namespace tav::service {
namespace {

// Both limits are inclusive: 10000 clients and 86400 seconds are still accepted.
constexpr uint64_t kMaxClientsLimit = 10000;
constexpr uint64_t kMaxIdleSeconds = 24 * 3600;

OptionsOutcome usageError(const std::string& why) {
    return {std::nullopt, "tav_serial_service: " + why + "\n" + serviceUsage(), 2};
}

// The whole text must be one unsigned decimal number from low to high, both included. from_chars
// accepts neither blanks nor a sign here, and an empty text or a number beyond 64 bits sets ec.
// For a port, "0" and "65535" pass while "65536", "-1" and "80x" do not.
std::optional<uint64_t> number(std::string_view text, uint64_t low, uint64_t high) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Must name the same options as the chain in parseServiceOptions. A name missing here is an
// unknown argument there, and a name added here without a branch of its own falls to the last
// branch and is read as a log level.
bool takesValue(std::string_view arg) {
    for (const std::string_view known :
         {"--listen", "--port", "--allow", "--log-level", "--token-file", "--allow-origin",
          "--tls-cert", "--tls-key", "--max-clients", "--idle-timeout", "--tool",
          "--check-token-file"}) {
        if (arg == known)
            return true;
    }
    return false;
}

// The rules that concern several options at once.
std::optional<std::string> inconsistency(const ServiceOptions& options) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(options.address, ec);
    if (ec) {
        return "invalid listen address '" + options.address + "' (give an IP address)";
    }
    if (options.tokenFile && options.noAuth) {
        return "--token-file and --no-auth exclude each other";
    }
    if (!address.is_loopback() && !options.tokenFile && !options.noAuth) {
        return "listening on " + options.address +
               " lets anyone on the network use this machine's serial devices: give "
               "--token-file FILE (or --no-auth to allow that)";
    }
    // Unequal when exactly one of the pair is given; both or neither pass.
    if (options.tlsCert.has_value() != options.tlsKey.has_value()) {
        return "--tls-cert and --tls-key go together";
    }
    if (options.tool && !options.jobs) {
        return "--tool and --no-jobs exclude each other";
    }
    return std::nullopt;
}

}  // namespace

// The defaults in this text are written out by hand, not taken from ServiceOptions or
// ServiceLimits. A change there, such as to maxClients = 32 or idle = 60000 ms (shown as 60
// seconds), needs the same change here.
std::string serviceUsage() {
    return "usage: tav_serial_service [--listen ADDRESS] [--port PORT] [--allow DEVICE]...\n"
           "                          [--token-file FILE | --no-auth] [--allow-origin ORIGIN]...\n"
           "                          [--tls-cert FILE --tls-key FILE] [--max-clients N]\n"
           "                          [--idle-timeout SECONDS] [--log-level LEVEL]\n"
           "                          [--tool PATH | --no-jobs]\n"
           "       tav_serial_service --check-token-file FILE\n"
           "\n"
           "Relays this machine's serial devices to tav_ble over WebSocket\n"
           "(name a device as DEVICE@HOST:PORT on the tool's command line).\n"
           "\n"
           "  --listen ADDRESS       address to listen on (default 127.0.0.1)\n"
           "  --port PORT            TCP port (default 8765; 0 picks a free one)\n"
           "  --allow DEVICE         also offer DEVICE, which has no USB identity\n"
           "                         (repeatable)\n"
           "  --token-file FILE      require the secret in FILE (mode 600) from every\n"
           "                         client; the tool sends $TAV_BLE_TOKEN\n"
           "  --no-auth              serve anyone who connects, even on a non-loopback\n"
           "                         address\n"
           "  --allow-origin ORIGIN  accept browser handshakes from ORIGIN (repeatable;\n"
           "                         default: none)\n"
           "  --tls-cert FILE        certificate chain (PEM): speak wss://\n"
           "  --tls-key FILE         its private key (PEM)\n"
           "  --max-clients N        sessions at once (default 32)\n"
           "  --idle-timeout SECONDS close sessions idle this long (default 60)\n"
           "  --tool PATH            the tav_ble that runs jobs (tav_ble --at-host;\n"
           "                         default: the one beside this program)\n"
           "  --no-jobs              relay ports only; refuse tav_ble --at-host\n"
           "  --log-level LEVEL      CRITICAL, ERROR, WARNING, INFO or DEBUG (default INFO)\n"
           "  --check-token-file FILE\n"
           "                         check FILE as --token-file does (one line, mode\n"
           "                         600) and exit: 0 when usable, else 1 and the\n"
           "                         reason; the systemd unit runs it before the start\n"
           "  --version              print the version and exit\n";
}

// A caller must look at options, not at status, to learn whether to run: --help and a usable token
// file also give status 0, but no options. The first argument that settles or breaks the parse
// ends it, so a --help after an unknown argument is not reached.
OptionsOutcome parseServiceOptions(std::span<const std::string_view> args) {
    ServiceOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            return {std::nullopt, serviceUsage(), 0};
        }
        if (arg == "--version") {
            return {std::nullopt, std::string("tav_serial_service ") + TAV_VERSION_TEXT + "\n", 0};
        }
        if (arg == "--no-auth") {
            options.noAuth = true;
            continue;
        }
        if (arg == "--no-jobs") {
            options.jobs = false;
            continue;
        }
        if (!takesValue(arg)) {
            return usageError("unknown argument '" + std::string(arg) + "'");
        }
        if (i + 1 == args.size()) {
            return usageError(std::string(arg) + " needs a value");
        }
        // The next argument is taken whatever it looks like, and the loop steps past it: "--port
        // --no-auth" is an invalid port, not a port left out.
        const std::string_view value = args[++i];
        const std::string text(value);
        if (arg == "--check-token-file") {
            // A check of its own: another option with it would go unused.
            if (args.size() != 2)
                return usageError("--check-token-file takes no other argument");
            return checkTokenFile(text);
        }
        // A repeated option replaces its earlier value, except --allow and --allow-origin, which
        // collect theirs.
        if (arg == "--listen") {
            options.address = text;
        } else if (arg == "--port") {
            const auto port = number(value, 0, 65535);
            if (!port)
                return usageError("invalid port '" + text + "'");
            // number() has kept the value within 65535, so the narrowing loses nothing.
            options.port = static_cast<uint16_t>(*port);
        } else if (arg == "--allow") {
            options.allowed.push_back(text);
        } else if (arg == "--token-file") {
            options.tokenFile = text;
        } else if (arg == "--allow-origin") {
            options.allowedOrigins.push_back(text);
        } else if (arg == "--tls-cert") {
            options.tlsCert = text;
        } else if (arg == "--tool") {
            options.tool = text;
        } else if (arg == "--tls-key") {
            options.tlsKey = text;
        } else if (arg == "--max-clients") {
            const auto count = number(value, 1, kMaxClientsLimit);
            if (!count)
                return usageError("invalid client count '" + text + "'");
            options.limits.maxClients = static_cast<size_t>(*count);
        } else if (arg == "--idle-timeout") {
            const auto seconds = number(value, 1, kMaxIdleSeconds);
            if (!seconds)
                return usageError("invalid idle timeout '" + text + "'");
            options.limits.idle = std::chrono::seconds(*seconds);
        } else {
            const auto level = log::levelFromName(value);
            if (!level)
                return usageError("invalid log level '" + text + "'");
            options.logLevel = *level;
        }
    }
    if (const auto why = inconsistency(options)) {
        return usageError(*why);
    }
    return {options, "", 0};
}

OptionsOutcome checkTokenFile(const std::string& path) {
    // The service's own reading of --token-file, so that both refuse the
    // same files with the same words.
    const TokenResult result = readTokenFile(path, true);
    // Only whether there is a token counts here; the token itself is not handed on.
    if (!result.token) {
        return {std::nullopt, "tav_serial_service: " + result.error + "\n", 1};
    }
    return {std::nullopt, "", 0};
}

}  // namespace tav::service

/*
 * Turns error codes, HTTP statuses and the service's own reasons into one-line messages for the
 * user. Most texts start from targetOf, which works out the endpoint from the host text and notes
 * whether the user chose the port. connectFailureText then picks the wording by the stage that
 * failed, and portHint adds the usual port where a forgotten port may be the cause. The functions
 * keep no state and open no connection, so the host text must be the one the attempt was made
 * with.
 */
#include "remote/connect_failure_text.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/errc.hpp>
#include <cstdio>

#include "remote/auth_token.h"
#include "remote/refusal_advice.h"
#include "remote/ws_connection.h"

namespace tav {
namespace {

namespace asio_error = boost::asio::error;
using boost::system::error_code;
using Stage = ConnectFailure::Stage;

// HTTP statuses our service answers a handshake with when it will not take
// the client (see serial_service/handshake_policy.h).
constexpr unsigned kUnauthorized = 401;
constexpr unsigned kForbidden = 403;
constexpr unsigned kUnavailable = 503;

// The service named by a host text: "address:port" as connected to, and
// whether the text chose the port itself.
struct Target {
    std::string endpoint;
    // False makes portHint and connectText suggest the service's usual port.
    bool portGiven = true;
};

// Does not throw std::invalid_argument for a host text that cannot be parsed, so a message can
// still be made about it.
Target targetOf(std::string_view hostText) {
    try {
        const ServiceAddress address = parseServiceAddress(hostText);
        const std::string& host = address.endpoint.address;
        const bool v6 = host.find(':') != std::string::npos;
        Target target;
        // An IPv6 address has colons of its own and needs brackets to set the port apart: "::1"
        // with port 8765 becomes "[::1]:8765".
        target.endpoint = (v6 ? "[" + host + "]" : host) + ":" + address.endpoint.port;
        // address.endpoint.port is filled in even when the text names no port, so the authority is
        // parsed once more with an empty default: the port stays empty unless the user wrote one.
        target.portGiven = !parseServiceHost(address.authority, "").port.empty();
        return target;
    } catch (const std::invalid_argument&) {
        // portGiven is true here to keep the port hint away: appending a port to a text that does
        // not parse would not help.
        return Target{std::string(hostText), true};  // no connection was tried
    }
}

// For a host text without a port: the connection went to 80 (or 443),
// where a service started without --port is not.
std::string portHint(std::string_view hostText, const Target& target) {
    if (target.portGiven)
        return {};
    const std::string port = std::to_string(SERVICE_DEFAULT_PORT);
    // For the host text "gw" this ends in "write gw:8765".
    return "; the service listens on " + port + " unless told otherwise: write " +
           std::string(hostText) + ":" + port;
}

// A timeout comes under two codes: Beast's own when a stream's time limit ends, and the system's
// when the TCP connection gets no answer.
bool isTimeout(const error_code& code) {
    return code == boost::beast::error::timeout || code == asio_error::timed_out;
}

std::string codeText(const error_code& code) {
    return isTimeout(code) ? "no answer in time" : code.message();
}

// The name was looked up and not found (or the lookup itself failed).
std::string resolveText(std::string_view hostText, const error_code& code) {
    // Needs a host text that parses: unlike targetOf, this has no fallback for
    // std::invalid_argument. The lookup concerns the bare host, so the port is left out of the
    // message.
    const ServiceAddress address = parseServiceAddress(hostText);
    return "cannot find the host " + address.endpoint.address +
           " of the serial service: " + codeText(code);
}

// The address is known; the TCP connection to it did not come about. A
// refusal means nothing listens there: most often no service at all.
std::string connectText(std::string_view hostText, const Target& target, const error_code& code) {
    // This text names the usual port in any case, so it adds only the "write ..." part itself;
    // portHint would say the port twice.
    if (code == asio_error::connection_refused) {
        std::string text = "connection refused by " + target.endpoint +
                           " (is the service running? it listens on " +
                           std::to_string(SERVICE_DEFAULT_PORT) + " unless told otherwise";
        if (!target.portGiven)
            text += ": write " + std::string(hostText) + ":" + std::to_string(SERVICE_DEFAULT_PORT);
        return text + ")";
    }
    return "cannot reach the serial service at " + target.endpoint + ": " + codeText(code) +
           portHint(hostText, target);
}

// The status with the reason phrase when there is one: "401 Unauthorized", or just "401".
std::string statusLine(const ConnectFailure& failure) {
    std::string line = std::to_string(failure.status);
    if (!failure.detail.empty())
        line += " " + failure.detail;
    return line;
}

std::string refusedText(std::string_view hostText, const Target& target,
                        const ConnectFailure& failure) {
    const std::string service = "the service at " + target.endpoint;
    const std::string answered = " (it answered " + statusLine(failure) + ")";
    const std::string tokenVars = std::string(TOKEN_ENV) + " or " + TOKEN_FILE_ENV;
    switch (failure.status) {
        case kUnauthorized:
            // The same status means two things: without a token sent the user has to set one, with
            // a token sent the one that was set is wrong.
            if (!failure.tokenSent)
                return service + " wants a token: set " + tokenVars + answered;
            return service + " refused the token from " + tokenVars +
                   ": it must be the one in the service's --token-file" + answered;
        case kForbidden:
            return service + " refused the connection" + answered +
                   ": a handshake that names an Origin needs that origin in the service's "
                   "--allow-origin";
        case kUnavailable:
            // The first line of the answer's body, when there is one, goes inside the parentheses
            // after the status, which is why the ready-made text in answered cannot be used then.
            return service + " has as many clients as it takes" +
                   (failure.said.empty()
                        ? answered
                        : " (it answered " + statusLine(failure) + ": " + failure.said + ")") +
                   ": try again when one has ended, or start it with a higher --max-clients";
        default:
            // A status not handled above may come from some other web server on port 80 or 443, so
            // the port hint belongs here. The three statuses above do without it.
            return service + " refused the WebSocket connection" + answered +
                   portHint(hostText, target);
    }
}

}  // namespace

std::string connectFailureText(std::string_view hostText, const ConnectFailure& failure) {
    const Target target = targetOf(hostText);
    // The port hint goes with the stages where the wrong port may have been reached. A failed
    // lookup has not come to a port yet, and a certificate that was judged shows that a TLS server
    // did answer.
    switch (failure.stage) {
        case Stage::Resolve:
            return resolveText(hostText, failure.code);
        case Stage::Connect:
            return connectText(hostText, target, failure.code);
        case Stage::NoAnswer:
            return "no answer from the serial service at " + target.endpoint + " in time" +
                   portHint(hostText, target);
        case Stage::Tls:
            return "TLS handshake with the serial service at " + target.endpoint +
                   " failed: " + codeText(failure.code) +
                   "; a service started without --tls-cert speaks plain ws://: name it "
                   "without wss://" +
                   portHint(hostText, target);
        case Stage::Untrusted:
            // failure.detail is the verifier's reason here, but in the WrongHost case below it is
            // the host name that was asked for.
            return "the certificate of the serial service at " + target.endpoint +
                   " is not trusted (" + failure.detail + "): set " + CA_FILE_ENV +
                   " to a PEM file with the service's certificate or the CA that issued it";
        case Stage::WrongHost:
            return "the certificate of the serial service at " + target.endpoint + " is not for " +
                   failure.detail +
                   ": name the host as the certificate does, or give the service a "
                   "certificate for this name";
        case Stage::Refused:
            return refusedText(hostText, target, failure);
        case Stage::Handshake:
            return "the serial service at " + target.endpoint +
                   " did not complete the WebSocket handshake: " + codeText(failure.code) +
                   portHint(hostText, target);
    }
    // Each Stage returns above; this is reached only with a value outside the enumerators. A new
    // Stage needs a case of its own, or it gets this text without a cause.
    return "cannot connect to the serial service at " + target.endpoint;
}

std::string silenceText(std::chrono::milliseconds silence) {
    char seconds[32];
    // %g drops needless zeros: 20000 ms is written as "20" and 1500 ms as "1.5".
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(silence).count());
    return std::string("it sent nothing for ") + seconds + " s, not even the answer to a ping";
}

bool isSilence(const boost::system::error_code& code) {
    return isTimeout(code);
}

std::string connectionLostText(std::string_view hostText, const error_code& code,
                               std::chrono::milliseconds silence) {
    const std::string endpoint = targetOf(hostText).endpoint;
    // silence matters only in this branch; for other errors the limit did not end the connection
    // and is not mentioned.
    if (isTimeout(code)) {
        return "the serial service at " + endpoint + " stopped answering: " + silenceText(silence);
    }
    return "the connection to the serial service at " + endpoint + " broke: " + codeText(code);
}

std::string protocolFailureText(std::string_view hostText, std::string_view why) {
    return "the serial service at " + targetOf(hostText).endpoint +
           " broke the protocol: " + std::string(why);
}

std::string requestRefusalText(std::string_view hostText, std::string_view action,
                               std::string_view device, std::string_view reason) {
    return "the service at " + targetOf(hostText).endpoint + " refused to " + std::string(action) +
           " " + std::string(device) + ": " + std::string(reason) +
           refusalAdvice(hostText, device, reason);
}

std::string listenFailureText(std::string_view address, uint16_t port, const error_code& code) {
    const bool v6 = address.find(':') != std::string_view::npos;
    std::string text = "cannot listen on " +
                       (v6 ? "[" + std::string(address) + "]" : std::string(address)) + ":" +
                       std::to_string(port) + ": " + code.message();
    // Comparing with errc conditions rather than raw numbers lets the same tests match the
    // differing error codes of Windows and POSIX. Any other error keeps just the system's message.
    if (code == boost::system::errc::address_in_use) {
        text +=
            ": another program (another tav_serial_service?) has that port; stop it or "
            "choose another with --port";
    } else if (code == boost::system::errc::permission_denied) {
        text += ": ports below 1024 need privileges; choose another with --port";
    } else if (code == boost::system::errc::address_not_available) {
        text += ": that address is not one of this machine's; choose another with --listen";
    }
    return text;
}

}  // namespace tav

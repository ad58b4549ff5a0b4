// Messages of the remote serial-port protocol, one JSON object per WebSocket
// message. Client to service: {"action": ..., "params": {...}} on a port's
// connection, {"action": "info"} on a connection of its own. Service to
// client: responses (they carry "response" and a boolean "done"), input
// (they carry "action" and params.buff, the bytes the device received) and
// the host information answer (it carries "info", a list of port entries).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "aux/bytes.h"
#include "remote/json_text.h"

namespace tav {

// A message the service sent that breaks the protocol.
class RemoteProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string requestText(std::string_view action, const Json& params);
std::string openRequestText(const std::string& device, int baudrate, bool force, bool nineBit);
std::string writeRequestText(const std::string& device, ByteView bytes);
std::string closeRequestText(const std::string& device);
std::string infoRequestText();

// The reason a service gives when the device it relays went away (unplugged,
// its driver gone): the words a local port uses.
inline constexpr const char* DEVICE_GONE_REASON = "device disconnected";

// An input message without bytes that says the device failed:
// {"action": "input", "params": {"device": ..., "buff": [], "error": why}}.
// A client that does not know "error" takes it for no input at all.
std::string deviceFailureMessage(const std::string& device, const std::string& why);

// What one message from the service carries for a port: a response, input
// bytes, both (handled as a response first) or neither (ignored).
struct ServiceMessage {
    std::optional<Json> response;  // the whole object
    std::optional<Bytes> input;    // params.buff, in order
    // Why the input part is unusable (no params.buff as a list of integers 0
    // to 255); input is then none. A response in the same message stays
    // good: the caller waiting for it gets it before the input part counts
    // as a protocol failure.
    std::optional<std::string> inputError;
    // params.error of an input message: the device failed, for this reason.
    std::optional<std::string> deviceFailure;
};

// Throws RemoteProtocolError when the text is not a JSON object.
ServiceMessage parseServiceMessage(std::string_view text);

// A response's "done". Throws RemoteProtocolError when it is missing or not
// a boolean, which counts as no valid answer.
bool responseDone(const Json& response);

// The "info" value of a host information answer; none when the text is not
// a JSON object or has no "info".
std::optional<Json> parseHostInfoAnswer(std::string_view text);

}  // namespace tav

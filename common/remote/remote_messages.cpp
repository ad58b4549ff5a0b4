/*
 * Builds the protocol's requests as JSON objects and takes incoming messages apart. Port messages
 * go through one strict parse that throws on anything but an object, after which the response and
 * the input part are judged separately. The host information answer takes a lenient path that
 * reports failure as no value.
 */
#include "remote/remote_messages.h"

namespace tav {
namespace {

Json parseObject(std::string_view text) {
    // Checked here rather than through parseWireJson(), whose discarded value would not tell too
    // deep from not JSON.
    if (!nestingWithin(text, MAX_WIRE_JSON_DEPTH)) {
        throw RemoteProtocolError("message nests deeper than " +
                                  std::to_string(MAX_WIRE_JSON_DEPTH) + " levels");
    }
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        throw RemoteProtocolError("message is not JSON");
    }
    if (!value.is_object()) {
        throw RemoteProtocolError("message is not a JSON object");
    }
    return value;
}

Bytes inputBytes(const Json& message) {
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) {
        throw RemoteProtocolError("input message without params");
    }
    const auto buff = params->find("buff");
    if (buff == params->end() || !buff->is_array()) {
        throw RemoteProtocolError("input message without buff");
    }
    Bytes bytes;
    bytes.reserve(buff->size());
    for (const Json& value : *buff) {
        if (!value.is_number_integer()) {
            throw RemoteProtocolError("input byte is not an integer");
        }
        // Unsigned values are capped at 256 before the cast, since one beyond the int64_t range
        // could turn negative or land among the valid bytes. A 300 becomes 256 and fails the range
        // check, while the error text still shows 300.
        const int64_t number =
            value.is_number_unsigned()
                ? static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), 256))
                : value.get<int64_t>();
        if (number < 0 || number > 255) {
            throw RemoteProtocolError("input byte out of range: " + value.dump());
        }
        bytes.push_back(static_cast<uint8_t>(number));
    }
    return bytes;
}

// Returns none when there is no error member. A value that is not a string is given as its JSON
// text, so 5 becomes "5" and the failure is still reported.
std::optional<std::string> deviceFailureOf(const Json& message) {
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object())
        return std::nullopt;
    const auto error = params->find("error");
    if (error == params->end())
        return std::nullopt;
    return error->is_string() ? error->get<std::string>() : error->dump();
}

}  // namespace

std::string requestText(std::string_view action, const Json& params) {
    Json request = Json::object();
    // The insertion order here is the order on the wire: action first, then params.
    request["action"] = action;
    request["params"] = params;
    return wireJsonText(request);
}

std::string openRequestText(const std::string& device, int baudrate, bool force, bool nineBit) {
    Json params = Json::object();
    params["device"] = device;
    params["baudrate"] = baudrate;
    params["b_force"] = force;
    params["b_9bit"] = nineBit;
    return requestText("open", params);
}

std::string writeRequestText(const std::string& device, ByteView bytes) {
    Json params = Json::object();
    params["device"] = device;
    Json values = Json::array();
    // Bytes travel as plain numbers: 0x01 0xFF becomes [1, 255].
    for (const uint8_t byte : bytes)
        values.push_back(byte);
    params["buff"] = std::move(values);
    return requestText("write", params);
}

std::string closeRequestText(const std::string& device) {
    Json params = Json::object();
    params["device"] = device;
    return requestText("close", params);
}

std::string deviceFailureMessage(const std::string& device, const std::string& why) {
    Json params = Json::object();
    params["device"] = device;
    // The empty list is required: without it inputBytes() would reject the message, whereas now it
    // yields zero bytes.
    params["buff"] = Json::array();
    params["error"] = why;
    return requestText("input", params);
}

std::string infoRequestText() {
    // The library reads a list of pairs that start with a string as an object, so this is
    // {"action": "info"}.
    return wireJsonText(Json{{"action", "info"}});
}

ServiceMessage parseServiceMessage(std::string_view text) {
    Json message = parseObject(text);
    ServiceMessage result;
    if (message.contains("action")) {
        try {
            // Caught here so that a bad input part does not discard a response in the same
            // message. An empty buff gives an input that is present but holds no bytes, unlike
            // none.
            result.input = inputBytes(message);
        } catch (const RemoteProtocolError& e) {
            result.inputError = e.what();
        }
        result.deviceFailure = deviceFailureOf(message);
    }
    if (message.contains("response")) {
        // Moved only after the input part has been read, because the move empties message.
        result.response = std::move(message);
    }
    return result;
}

bool responseDone(const Json& response) {
    const auto done = response.find("done");
    if (done == response.end()) {
        throw RemoteProtocolError("response without done");
    }
    // No conversion is tried: 1 or "true" is refused like any other wrong type.
    if (!done->is_boolean()) {
        throw RemoteProtocolError("response done is not a boolean");
    }
    return done->get<bool>();
}

std::optional<Json> parseHostInfoAnswer(std::string_view text) {
    Json answer = parseWireJson(text);
    if (answer.is_discarded() || !answer.is_object()) {
        return std::nullopt;
    }
    const auto info = answer.find("info");
    if (info == answer.end()) {
        return std::nullopt;
    }
    // Moves the member out of the local answer to spare a copy. Its type is not checked, so the
    // caller must not assume a list.
    return std::move(*info);
}

}  // namespace tav

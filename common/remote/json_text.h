// The remote serial-port protocol's JSON text: keys in insertion order, one
// blank after each comma and colon, everything outside ASCII escaped. The
// service accepts any JSON, but the exact form keeps the wire readable and
// the requests comparable in logs.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tav {

using Json = nlohmann::ordered_json;

// No message of the protocol nests deeper than a few levels. Deeper text is
// refused before it is parsed: copying or printing a value recurses once per
// level, and a few thousand levels overflow a thread's stack.
inline constexpr size_t MAX_WIRE_JSON_DEPTH = 64;

// Parses text from the other side of a connection; a discarded value (see
// Json::is_discarded) when it is not JSON or nests deeper than the limit.
Json parseWireJson(std::string_view text);

// Whether the arrays and objects of text (counted outside strings) nest no
// deeper than limit; says nothing about the text being valid JSON.
bool nestingWithin(std::string_view text, size_t limit);

// Bytes that are not valid UTF-8 inside strings are written as U+FFFD
// rather than failing, so that any device name can travel.
std::string wireJsonText(const Json& value);

}  // namespace tav

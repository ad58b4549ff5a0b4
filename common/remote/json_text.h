// The remote serial-port protocol's JSON text: keys in insertion order, one
// blank after each comma and colon, everything outside ASCII escaped. The
// service accepts any JSON, but the exact form keeps the wire readable and
// the requests comparable in logs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tav {

using Json = nlohmann::ordered_json;

// Bytes that are not valid UTF-8 inside strings are written as U+FFFD
// rather than failing, so that any device name can travel.
std::string wireJsonText(const Json& value);

}  // namespace tav

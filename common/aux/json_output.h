// JSON text that the programs write out (reports, port lists, dumps, key
// files). File names, device names and what another host sends may hold any
// byte, and nlohmann's dump refuses a string that is not UTF-8 with an
// exception (type_error 316) that would end the program. Here such bytes
// become U+FFFD instead, so the output is valid JSON whatever went in; text
// outside ASCII that is valid UTF-8 is written as it is, not escaped.
#pragma once

#include <string>

namespace tav {

// value: an nlohmann::json or nlohmann::ordered_json. indent -1 writes one
// line; n >= 0 one member per line, indented n blanks per level.
template <typename Json>
std::string jsonOutputText(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tav

/*
 * Checks nesting with a flat scan before handing text to the parser, and writes values by walking
 * them recursively. Containers are laid out here because the blanks after commas and colons are
 * part of the wire form, while the library renders the scalars.
 */
#include "remote/json_text.h"

namespace tav {

bool nestingWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // In "a\"[" the backslash keeps the quote from ending the string, so the bracket is
            // not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is skipped, since an unsigned depth would wrap and refuse
            // the next opener.
            --depth;
        }
    }
    return true;
}

Json parseWireJson(std::string_view text) {
    if (!nestingWithin(text, MAX_WIRE_JSON_DEPTH)) {
        return Json(Json::value_t::discarded);
    }
    return Json::parse(text, nullptr, false);
}

namespace {

std::string scalarText(const Json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void append(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Keys need the same quoting and escaping as string values.
            out += scalarText(Json(key));
            out += ": ";
            append(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& member : value) {
            if (!first)
                out += ", ";
            first = false;
            append(out, member);
        }
        out += ']';
    } else {
        out += scalarText(value);
    }
}

}  // namespace

std::string wireJsonText(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace tav

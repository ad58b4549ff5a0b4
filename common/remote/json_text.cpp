#include "remote/json_text.h"

namespace tav {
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

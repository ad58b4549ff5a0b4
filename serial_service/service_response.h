// The service's answer to one request: {"response": ACTION, "done": DONE}
// and, when given, the reason.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "remote/json_text.h"

namespace tav::service {

inline Json response(const std::string& action, bool done, const std::string& reason = {}) {
    Json answer = Json::object();
    answer["response"] = action;
    answer["done"] = done;
    if (!reason.empty())
        answer["reason"] = reason;
    return answer;
}

}  // namespace tav::service

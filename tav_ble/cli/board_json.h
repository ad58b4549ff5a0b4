// A board record as a `board` event of the JSON report: each field present
// only when the record holds it, numbers as integers beside the texts the
// `info` command prints.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "board_info.h"

namespace tav::cli {

nlohmann::ordered_json boardEvent(std::string_view when, const BoardInfo& info);

}  // namespace tav::cli

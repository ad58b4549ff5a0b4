// Steps that every flow shares.
#pragma once

#include <string_view>

#include "args.h"

namespace tav {

// Configures the process-wide log from -dbg, -dbgf and -dbgo. False (and
// nothing printed) when the format or the log file cannot be used.
bool setupLogging(const Args& args);

// A one-shot step line: "text ....... OK".
void stepOk(std::string_view text);

// A plain console line; the line feed is added.
void printLine(std::string_view text);

}  // namespace tav

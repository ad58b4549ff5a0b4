// What an error record says about the thread that made it: its name and the
// call stack that led there.
#pragma once

#include <string>

namespace tav {

// The calling thread's name; "unnamed" when it has none.
std::string threadName();
// The calling thread's call stack, a line per frame (each line starts with a
// line feed); symbol names where the platform gives them.
std::string callStackText();

}  // namespace tav

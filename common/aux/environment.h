// A variable of the process's environment as UTF-8 text. Windows keeps the
// environment in UTF-16; getenv gives it in the local code page, which loses
// what that cannot hold (a token file under C:\Users\Jörg).
#pragma once

#include <optional>
#include <string>

namespace tav {

// None when the variable is not set or is empty.
std::optional<std::string> environmentText(const char* name);

}  // namespace tav

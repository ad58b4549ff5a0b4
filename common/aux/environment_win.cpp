#include "aux/environment.h"

#include <windows.h>

#include "aux/wide_text.h"

namespace tav {

// From the process's own block, not the C runtime's copy: _wgetenv builds
// that copy on first use, which is not safe while other threads read it.
std::optional<std::string> environmentText(const char* name) {
    const std::wstring wideName = wideFromUtf8(name);
    std::wstring value(256, L'\0');
    while (true) {
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0)
            return std::nullopt;  // not set, or empty
        if (length < value.size()) {
            value.resize(length);
            return utf8FromWide(value);
        }
        value.resize(length);  // the size it needs, its terminator included
    }
}

}  // namespace tav

#include "aux/environment.h"

#include <stdlib.h>

#include "aux/wide_text.h"

namespace tav {

std::optional<std::string> environmentText(const char* name) {
    const wchar_t* value = ::_wgetenv(wideFromUtf8(name).c_str());
    if (value == nullptr || *value == L'\0')
        return std::nullopt;
    return utf8FromWide(value);
}

}  // namespace tav

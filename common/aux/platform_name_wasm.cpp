#include "aux/platform_name.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>

// The system the browser runs on, as the browser names it ("Linux",
// "macOS", "Windows", "Chrome OS"); "Browser" when it does not say.
// clang-format off
EM_JS(char*, tav_web_platform_name, (), {
    const data = globalThis.navigator && navigator.userAgentData;
    const name = (data && data.platform) || (globalThis.navigator && navigator.platform) || "Browser";
    const size = lengthBytesUTF8(name) + 1;
    const text = _malloc(size);
    stringToUTF8(name, text, size);
    return text;
});
// clang-format on

namespace tav {

std::string platformName() {
    const std::unique_ptr<char, decltype(&std::free)> name(tav_web_platform_name(), &std::free);
    return name ? std::string(name.get()) : std::string("Browser");
}

}  // namespace tav

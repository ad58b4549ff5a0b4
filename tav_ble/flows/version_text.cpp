/*
 * Turns raw numbers into display text: a packed version, a build time in seconds and a lock state,
 * each through its own stateless function.
 */
#include "version_text.h"

#include <cstdio>
#include <ctime>

#include "aux/local_time.h"

namespace tav {

std::string func_update_version_int_to_str(uint32_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%02u.%02u", (version >> 24) & 0xFF,
                  (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::string buildTimeText(uint64_t seconds) {
    constexpr uint64_t kLastShownSecond = 253402300799ULL;  // 9999-12-31T23:59:59Z
    std::tm local{};
    const auto value = static_cast<std::time_t>(seconds);
    char text[64];
    // The checks run left to right, so strftime runs only once toLocalTime has succeeded. It
    // returns 0 when the text does not fit, and the buffer is then unspecified. 253402300800, one
    // past the limit, gives "out of range (253402300800 s)".
    if (seconds > kLastShownSecond || !toLocalTime(value, local) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
        return "out of range (" + std::to_string(seconds) + " s)";
    }
    return text;
}

std::optional<std::string_view> LockClass::text(uint8_t status) {
    switch (status) {
        case LOCK_STATUS_UNLOCK:
            return "UNLOCKED";
        case LOCK_STATUS_DEBUG_LOCK:
            return "DBG_LOCKED";
        case LOCK_STATUS_APP_UNLOCK:
            return "APP_LOCKED";
        case LOCK_STATUS_FULL:
            return "FULL_LOCKED";
        default:
            return std::nullopt;
    }
}

}  // namespace tav

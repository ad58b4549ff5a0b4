// Texts that several flows share: the tool's own version, version numbers as
// dotted text, the build time and the lock-state names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tav_version.h"

namespace tav {

inline constexpr uint32_t MY_VERSION = TAV_VERSION_NUMBER;

// 0x02030003 -> "02.03.00.03": bytes most significant first, two digits at least.
std::string func_update_version_int_to_str(uint32_t version);

// A board's build time as local "%Y-%m-%dT%H:%M:%S"; a value beyond what the
// calendar functions can show is given as the raw number of seconds.
std::string buildTimeText(uint64_t seconds);

struct LockClass {
    static constexpr uint8_t LOCK_STATUS_UNLOCK = 0;
    static constexpr uint8_t LOCK_STATUS_DEBUG_LOCK = 1;
    static constexpr uint8_t LOCK_STATUS_APP_UNLOCK = 2;  // prints "APP_LOCKED"
    static constexpr uint8_t LOCK_STATUS_FULL = 3;

    // The text for a lock state, or nothing for a value without an entry.
    static std::optional<std::string_view> text(uint8_t status);
};

}  // namespace tav

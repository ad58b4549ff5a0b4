/*
 * Turns a board record into one JSON object whose keys keep their insertion order. A value the
 * record lacks leaves its key out instead of writing null, which the helpers and the checks in
 * boardEvent see to.
 */
#include "board_json.h"

#include <cstdio>

#include "version_text.h"

namespace tav::cli {
namespace {

using Json = nlohmann::ordered_json;

// The number and its text go in together or not at all: app_version comes with app_version_text.
void putVersion(Json& event, const char* key, const std::optional<uint32_t>& version) {
    if (!version)
        return;
    event[key] = *version;
    event[std::string(key) + "_text"] = func_update_version_int_to_str(*version);
}

template <typename T>
void putIfPresent(Json& event, const char* key, const std::optional<T>& value) {
    if (value)
        event[key] = *value;
}

// Sixteen zero-padded hex digits, so 0x1a2b becomes 0000000000001a2b. As a string, it keeps all 64
// bits even in readers that hold JSON numbers as doubles, which are exact only up to 2^53.
std::string uuidText(uint64_t uuid) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(uuid));
    return text;
}

}  // namespace

Json boardEvent(std::string_view when, const BoardInfo& info) {
    Json event{{"type", "board"}, {"when", when}};
    if (info.time_stamp) {
        event["build_time"] = *info.time_stamp;
        event["build_time_text"] = buildTimeText(*info.time_stamp);
    }
    putVersion(event, "app_version", info.sdk_version);
    putVersion(event, "bootloader_version", info.bootloader_version);
    putVersion(event, "se_version", info.se_version);
    putIfPresent(event, "image_base_min", info.image_base_min);
    putIfPresent(event, "image_base_max", info.image_base_max);
    putIfPresent(event, "page_size", info.page_size);
    putIfPresent(event, "crc32_key_update", info.crc32_key_update);
    putIfPresent(event, "user_data_valid", info.b_user_data_valid);
    putIfPresent(event, "user_data_pin_valid", info.b_user_data_pin_valid);
    if (info.chip_uuid)
        event["chip_uuid"] = uuidText(*info.chip_uuid);
    if (info.lock_status) {
        event["lock_status"] = *info.lock_status;
        // A status without a known text still shows its number; only the "lock" key is left out.
        if (const auto lock = LockClass::text(*info.lock_status))
            event["lock"] = std::string(*lock);
    }
    putIfPresent(event, "family", info.family_name);
    putIfPresent(event, "chip", info.chip_name);
    return event;
}

}  // namespace tav::cli

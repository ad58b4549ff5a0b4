#include "aux/radio_tables.h"

#include <array>

namespace tav {
namespace {

constexpr std::array<RadioTableEntry, 23> kMergedTable{{
    {"EU", 0},
    {"US", 1},
    {"ANZ", 2},
    {"HK", 3},
    {"MY", 4},
    {"IN", 5},
    {"IL", 6},
    {"RU", 7},
    {"CN", 8},
    {"US_LR", 9},
    {"US_LR_BK", 10},
    {"JP", 32},
    {"KR", 33},
    {"FK", 254},
    {FREQ_ADV_ZIGBEE_STR, FREQ_ADV_ZIGBEE},
    {FREQ_ADV_2P4GHZ_ANTDIV_COEX_STR, FREQ_ADV_2P4GHZ_ANTDIV_COEX},
    {FREQ_ADV_2P4GHZ_COEX_STR, FREQ_ADV_2P4GHZ_COEX},
    {FREQ_ADV_2P4GHZ_ANTDIV_STR, FREQ_ADV_2P4GHZ_ANTDIV},
    {FREQ_ADV_2P4GHZ_STR, FREQ_ADV_2P4GHZ},
    {FREQ_ADV_BLE_CODED_500KBPS_STR, FREQ_ADV_BLE_CODED_500KBPS},
    {FREQ_ADV_BLE_CODED_125KBPS_STR, FREQ_ADV_BLE_CODED_125KBPS},
    {FREQ_ADV_BLE_2MBPS_STR, FREQ_ADV_BLE_2MBPS},
    {FREQ_ADV_BLE_1MBPS_STR, FREQ_ADV_BLE_1MBPS},
}};

constexpr size_t kZwaveRegions = 14;

}  // namespace

// The merged table is one array so that it is built once; the two source
// tables are its halves, which share no key and no code.
const RadioTable FREQ_TABLE_U7_EXT{kMergedTable};
const RadioTable FREQ_TABLE_U7{kMergedTable.data(), kZwaveRegions};
const RadioTable FREQ_ADV{kMergedTable.data() + kZwaveRegions, kMergedTable.size() - kZwaveRegions};

std::optional<int> radioCode(RadioTable table, std::string_view key) {
    for (const auto& [name, code] : table) {
        if (name == key) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace tav

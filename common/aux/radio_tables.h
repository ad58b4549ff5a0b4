// Radio region codes of Z-Wave and the 2.4 GHz radio configuration codes,
// ordered as they are listed to the user.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tav {

using RadioTableEntry = std::pair<std::string_view, int>;
using RadioTable = std::span<const RadioTableEntry>;

inline constexpr int FREQ_ADV_ZIGBEE = 245;
inline constexpr int FREQ_ADV_2P4GHZ_ANTDIV_COEX = 246;
inline constexpr int FREQ_ADV_2P4GHZ_COEX = 247;
inline constexpr int FREQ_ADV_2P4GHZ_ANTDIV = 248;
inline constexpr int FREQ_ADV_2P4GHZ = 249;
inline constexpr int FREQ_ADV_BLE_CODED_500KBPS = 250;
inline constexpr int FREQ_ADV_BLE_CODED_125KBPS = 251;
inline constexpr int FREQ_ADV_BLE_2MBPS = 252;
inline constexpr int FREQ_ADV_BLE_1MBPS = 253;

inline constexpr std::string_view FREQ_ADV_ZIGBEE_STR = "ZIGBEE";
inline constexpr std::string_view FREQ_ADV_2P4GHZ_ANTDIV_COEX_STR = "2P4GHZ_ANTDIV_COEX";
inline constexpr std::string_view FREQ_ADV_2P4GHZ_COEX_STR = "2P4GHZ_COEX";
inline constexpr std::string_view FREQ_ADV_2P4GHZ_ANTDIV_STR = "2P4GHZ_ANTDIV";
inline constexpr std::string_view FREQ_ADV_2P4GHZ_STR = "2P4GHZ";
inline constexpr std::string_view FREQ_ADV_BLE_CODED_500KBPS_STR = "BLE_CODED_500KBPS";
inline constexpr std::string_view FREQ_ADV_BLE_CODED_125KBPS_STR = "BLE_CODED_125KBPS";
inline constexpr std::string_view FREQ_ADV_BLE_2MBPS_STR = "BLE_2MBPS";
inline constexpr std::string_view FREQ_ADV_BLE_1MBPS_STR = "BLE_1MBPS";

// Z-Wave radio regions (14 entries).
extern const RadioTable FREQ_TABLE_U7;
// 2.4 GHz configurations (9 entries): the choices of the radio test's -fr.
extern const RadioTable FREQ_ADV;
// FREQ_TABLE_U7 followed by FREQ_ADV (23 entries).
extern const RadioTable FREQ_TABLE_U7_EXT;

// Exact, case-sensitive key lookup.
std::optional<int> radioCode(RadioTable table, std::string_view key);

}  // namespace tav

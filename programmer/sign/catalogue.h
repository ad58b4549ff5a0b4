// The chip family catalogue: every chip family and chip the tool knows, the
// codes that containers and the adapter's board record carry for them, and
// the mapping of the older one-byte chip encoding onto current codes.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

// One family of the catalogue. Chip codes count from 1 within the family, so
// chip code c names chip[c - 1].
struct ChipFamilyRecord {
    int code;
    std::string_view name;
    std::span<const std::string_view> chip;
    int user_data_max_flash_less_crc;
    std::optional<std::string_view> name_se;  // absent when the family has no Secure Element
    std::optional<bool> dsk;                  // absent means false
};

// One row of the older encoding: chip byte 0 with this code in the family byte.
struct OldChipCode {
    int old_code;
    int chip;
    int family;
};

namespace catalogue_chips {

inline constexpr std::array<std::string_view, 2> ZGM13_CHIPS = {
    "ZGM130S037HGN",
    "ZGM130S037HGN1",
};
inline constexpr std::array<std::string_view, 12> EFR32MG21_CHIPS = {
    "EFR32MG21A010F1024IM32", "EFR32MG21A010F512IM32", "EFR32MG21A010F768IM32",
    "EFR32MG21A020F1024IM32", "EFR32MG21A020F512IM32", "EFR32MG21A020F768IM32",
    "EFR32MG21B010F1024IM32", "EFR32MG21B010F512IM32", "EFR32MG21B010F768IM32",
    "EFR32MG21B020F1024IM32", "EFR32MG21B020F512IM32", "EFR32MG21B020F768IM32",
};
inline constexpr std::array<std::string_view, 4> ZGM23_CHIPS = {
    "ZGM230SA27HGN",
    "ZGM230SA27HNN",
    "ZGM230SB27HGN",
    "ZGM230SB27HNN",
};
inline constexpr std::array<std::string_view, 11> MGM21_CHIPS = {
    "MGM210L022JIF", "MGM210L022JNF", "MGM210LA22JIF", "MGM210LA22JNF",
    "MGM210P022JIA", "MGM210P032JIA", "MGM210PA22JIA", "MGM210PA32JIA",
    "MGM210PB22JIA", "MGM210PB32JIA", "MGM211LA02JNF",
};
inline constexpr std::array<std::string_view, 10> EFR32ZG23_CHIPS = {
    "EFR32ZG23A010F512GM40", "EFR32ZG23A010F512GM48", "EFR32ZG23A020F512GM40",
    "EFR32ZG23A020F512GM48", "EFR32ZG23B010F512IM40", "EFR32ZG23B010F512IM48",
    "EFR32ZG23B011F512IM40", "EFR32ZG23B020F512IM40", "EFR32ZG23B020F512IM48",
    "EFR32ZG23B021F512IM40",
};
inline constexpr std::array<std::string_view, 41> EFR32MG24_CHIPS = {
    "EFR32MG24A010F1024IM40", "EFR32MG24A010F1024IM48", "EFR32MG24A010F1536GM40",
    "EFR32MG24A010F1536GM48", "EFR32MG24A010F1536IM40", "EFR32MG24A010F1536IM48",
    "EFR32MG24A010F768IM40",  "EFR32MG24A010F768IM48",  "EFR32MG24A020F1024IM40",
    "EFR32MG24A020F1024IM48", "EFR32MG24A020F1536GM40", "EFR32MG24A020F1536GM48",
    "EFR32MG24A020F1536IM40", "EFR32MG24A020F1536IM48", "EFR32MG24A020F768IM40",
    "EFR32MG24A021F1024IM40", "EFR32MG24A110F1024IM48", "EFR32MG24A110F1536GM48",
    "EFR32MG24A111F1536GM48", "EFR32MG24A120F1536GM48", "EFR32MG24A121F1536GM48",
    "EFR32MG24A410F1536IM40", "EFR32MG24A410F1536IM48", "EFR32MG24A420F1536IM40",
    "EFR32MG24A420F1536IM48", "EFR32MG24A610F1536IM40", "EFR32MG24A620F1536IM40",
    "EFR32MG24B010F1024IM48", "EFR32MG24B010F1536IM40", "EFR32MG24B010F1536IM48",
    "EFR32MG24B020F1024IM48", "EFR32MG24B020F1536IM40", "EFR32MG24B020F1536IM48",
    "EFR32MG24B110F1536GM48", "EFR32MG24B110F1536IM48", "EFR32MG24B120F1536IM48",
    "EFR32MG24B210F1536IM40", "EFR32MG24B210F1536IM48", "EFR32MG24B220F1536IM48",
    "EFR32MG24B310F1536IM48", "EFR32MG24B610F1536IM40",
};

}  // namespace catalogue_chips

// Static lookups in the constant catalogue; nothing here keeps state.
struct TAVProgSignCatalogue {
    static constexpr int FAMILY_ZGM13 = 0;
    static constexpr int FAMILY_EFR32MG21 = 1;
    static constexpr int FAMILY_ZGM23 = 2;
    static constexpr int FAMILY_MGM21 = 3;
    static constexpr int FAMILY_EFR32ZG23 = 4;
    static constexpr int FAMILY_EFR32MG24 = 5;
    static constexpr std::string_view FAMILY_ZGM13_NAME = "ZGM13";
    static constexpr std::string_view FAMILY_EFR32MG21_NAME = "EFR32MG21";
    static constexpr std::string_view FAMILY_ZGM23_NAME = "ZGM23";
    static constexpr std::string_view FAMILY_MGM21_NAME = "MGM21";
    static constexpr std::string_view FAMILY_EFR32ZG23_NAME = "EFR32ZG23";
    static constexpr std::string_view FAMILY_EFR32MG24_NAME = "EFR32MG24";

    static constexpr std::string_view SERIES2_C1_NAME = "SERIES2 C1";
    static constexpr std::string_view SERIES2_C3_NAME = "SERIES2 C3";
    static constexpr std::string_view SERIES2_C4_NAME = "SERIES2 C4";

    // Chip byte of the older encoding, where the family byte names one chip.
    static constexpr int CHIP_OLD = 0;
    static constexpr int CHIP_UNKNOWN = 255;
    static constexpr int FAMILY_UNKNOWN = 255;

    // ZGM13
    static constexpr int CHIP_ZGM130S037HGN = 1;
    static constexpr int CHIP_ZGM130S037HGN1 = 2;
    // EFR32MG21
    static constexpr int CHIP_EFR32MG21A010F1024IM32 = 1;
    static constexpr int CHIP_EFR32MG21A010F512IM32 = 2;
    static constexpr int CHIP_EFR32MG21A010F768IM32 = 3;
    static constexpr int CHIP_EFR32MG21A020F1024IM32 = 4;
    static constexpr int CHIP_EFR32MG21A020F512IM32 = 5;
    static constexpr int CHIP_EFR32MG21A020F768IM32 = 6;
    static constexpr int CHIP_EFR32MG21B010F1024IM32 = 7;
    static constexpr int CHIP_EFR32MG21B010F512IM32 = 8;
    static constexpr int CHIP_EFR32MG21B010F768IM32 = 9;
    static constexpr int CHIP_EFR32MG21B020F1024IM32 = 10;
    static constexpr int CHIP_EFR32MG21B020F512IM32 = 11;
    static constexpr int CHIP_EFR32MG21B020F768IM32 = 12;
    // ZGM23
    static constexpr int CHIP_ZGM230SA27HGN = 1;
    static constexpr int CHIP_ZGM230SA27HNN = 2;
    static constexpr int CHIP_ZGM230SB27HGN = 3;
    static constexpr int CHIP_ZGM230SB27HNN = 4;
    // MGM21
    static constexpr int CHIP_MGM210L022JIF = 1;
    static constexpr int CHIP_MGM210L022JNF = 2;
    static constexpr int CHIP_MGM210LA22JIF = 3;
    static constexpr int CHIP_MGM210LA22JNF = 4;
    static constexpr int CHIP_MGM210P022JIA = 5;
    static constexpr int CHIP_MGM210P032JIA = 6;
    static constexpr int CHIP_MGM210PA22JIA = 7;
    static constexpr int CHIP_MGM210PA32JIA = 8;
    static constexpr int CHIP_MGM210PB22JIA = 9;
    static constexpr int CHIP_MGM210PB32JIA = 10;
    static constexpr int CHIP_MGM211LA02JNF = 11;
    // EFR32ZG23
    static constexpr int CHIP_EFR32ZG23A010F512GM40 = 1;
    static constexpr int CHIP_EFR32ZG23A010F512GM48 = 2;
    static constexpr int CHIP_EFR32ZG23A020F512GM40 = 3;
    static constexpr int CHIP_EFR32ZG23A020F512GM48 = 4;
    static constexpr int CHIP_EFR32ZG23B010F512IM40 = 5;
    static constexpr int CHIP_EFR32ZG23B010F512IM48 = 6;
    static constexpr int CHIP_EFR32ZG23B011F512IM40 = 7;
    static constexpr int CHIP_EFR32ZG23B020F512IM40 = 8;
    static constexpr int CHIP_EFR32ZG23B020F512IM48 = 9;
    static constexpr int CHIP_EFR32ZG23B021F512IM40 = 10;
    // EFR32MG24
    static constexpr int CHIP_EFR32MG24A010F1024IM40 = 1;
    static constexpr int CHIP_EFR32MG24A010F1024IM48 = 2;
    static constexpr int CHIP_EFR32MG24A010F1536GM40 = 3;
    static constexpr int CHIP_EFR32MG24A010F1536GM48 = 4;
    static constexpr int CHIP_EFR32MG24A010F1536IM40 = 5;
    static constexpr int CHIP_EFR32MG24A010F1536IM48 = 6;
    static constexpr int CHIP_EFR32MG24A010F768IM40 = 7;
    static constexpr int CHIP_EFR32MG24A010F768IM48 = 8;
    static constexpr int CHIP_EFR32MG24A020F1024IM40 = 9;
    static constexpr int CHIP_EFR32MG24A020F1024IM48 = 10;
    static constexpr int CHIP_EFR32MG24A020F1536GM40 = 11;
    static constexpr int CHIP_EFR32MG24A020F1536GM48 = 12;
    static constexpr int CHIP_EFR32MG24A020F1536IM40 = 13;
    static constexpr int CHIP_EFR32MG24A020F1536IM48 = 14;
    static constexpr int CHIP_EFR32MG24A020F768IM40 = 15;
    static constexpr int CHIP_EFR32MG24A021F1024IM40 = 16;
    static constexpr int CHIP_EFR32MG24A110F1024IM48 = 17;
    static constexpr int CHIP_EFR32MG24A110F1536GM48 = 18;
    static constexpr int CHIP_EFR32MG24A111F1536GM48 = 19;
    static constexpr int CHIP_EFR32MG24A120F1536GM48 = 20;
    static constexpr int CHIP_EFR32MG24A121F1536GM48 = 21;
    static constexpr int CHIP_EFR32MG24A410F1536IM40 = 22;
    static constexpr int CHIP_EFR32MG24A410F1536IM48 = 23;
    static constexpr int CHIP_EFR32MG24A420F1536IM40 = 24;
    static constexpr int CHIP_EFR32MG24A420F1536IM48 = 25;
    static constexpr int CHIP_EFR32MG24A610F1536IM40 = 26;
    static constexpr int CHIP_EFR32MG24A620F1536IM40 = 27;
    static constexpr int CHIP_EFR32MG24B010F1024IM48 = 28;
    static constexpr int CHIP_EFR32MG24B010F1536IM40 = 29;
    static constexpr int CHIP_EFR32MG24B010F1536IM48 = 30;
    static constexpr int CHIP_EFR32MG24B020F1024IM48 = 31;
    static constexpr int CHIP_EFR32MG24B020F1536IM40 = 32;
    static constexpr int CHIP_EFR32MG24B020F1536IM48 = 33;
    static constexpr int CHIP_EFR32MG24B110F1536GM48 = 34;
    static constexpr int CHIP_EFR32MG24B110F1536IM48 = 35;
    static constexpr int CHIP_EFR32MG24B120F1536IM48 = 36;
    static constexpr int CHIP_EFR32MG24B210F1536IM40 = 37;
    static constexpr int CHIP_EFR32MG24B210F1536IM48 = 38;
    static constexpr int CHIP_EFR32MG24B220F1536IM48 = 39;
    static constexpr int CHIP_EFR32MG24B310F1536IM48 = 40;
    static constexpr int CHIP_EFR32MG24B610F1536IM40 = 41;

    // Table order is the order of every search and listing.
    static constexpr std::array<ChipFamilyRecord, 6> FAMILY_DICT_INT_TO_STR = {{
        ChipFamilyRecord{FAMILY_EFR32MG24, FAMILY_EFR32MG24_NAME, catalogue_chips::EFR32MG24_CHIPS,
                         124, SERIES2_C4_NAME, std::nullopt},
        ChipFamilyRecord{FAMILY_ZGM13, FAMILY_ZGM13_NAME, catalogue_chips::ZGM13_CHIPS, 60,
                         std::nullopt, true},
        ChipFamilyRecord{FAMILY_EFR32MG21, FAMILY_EFR32MG21_NAME, catalogue_chips::EFR32MG21_CHIPS,
                         124, SERIES2_C1_NAME, std::nullopt},
        ChipFamilyRecord{FAMILY_ZGM23, FAMILY_ZGM23_NAME, catalogue_chips::ZGM23_CHIPS, 60,
                         SERIES2_C3_NAME, true},
        ChipFamilyRecord{FAMILY_MGM21, FAMILY_MGM21_NAME, catalogue_chips::MGM21_CHIPS, 124,
                         SERIES2_C1_NAME, std::nullopt},
        ChipFamilyRecord{FAMILY_EFR32ZG23, FAMILY_EFR32ZG23_NAME, catalogue_chips::EFR32ZG23_CHIPS,
                         60, SERIES2_C3_NAME, true},

    }};

    static constexpr std::array<OldChipCode, 8> OLD_CHIP_CODES = {{
        {0, CHIP_ZGM130S037HGN1, FAMILY_ZGM13},
        {1, CHIP_EFR32MG21A020F1024IM32, FAMILY_EFR32MG21},
        {2, CHIP_ZGM230SB27HGN, FAMILY_ZGM23},
        {3, CHIP_MGM210PA32JIA, FAMILY_MGM21},
        {4, CHIP_ZGM230SA27HGN, FAMILY_ZGM23},
        {5, CHIP_EFR32ZG23B010F512IM48, FAMILY_EFR32ZG23},
        {6, CHIP_EFR32ZG23B020F512IM48, FAMILY_EFR32ZG23},
        {7, CHIP_EFR32ZG23A020F512GM40, FAMILY_EFR32ZG23},
    }};

    // The family record of a code, or null when the code is not in the table.
    static const ChipFamilyRecord* familyRecord(int family_code);

    // Family name when the code is in the table.
    static std::optional<std::string> familyNameOf(int family_code);
    // Chip name when the family is in the table and the chip in its list.
    static std::optional<std::string> chipNameOf(int family_code, int chip_code);

    // (family name, chip name), both present only when both are found.
    static std::pair<std::optional<std::string>, std::optional<std::string>>
    _get_chip_family_int_to_str(int family_code, int chip_code);
    // (family code, chip code) of the first chip named exactly chip_name.
    static std::pair<std::optional<int>, std::optional<int>> _get_chip_family_str_to_int(
        std::string_view chip_name);
    static std::optional<std::string> _get_se_name(int family_code);
    static bool _get_dsk(int family_code);
    static std::optional<int> getUserDataMaxFlashLessCrc(int family_code);
    // All chip names, families in table order, chips in code order.
    static std::vector<std::string> chipChoices();
    // (chip, family) for a header's chip and family bytes: unchanged unless the
    // chip byte is CHIP_OLD, then the older code's row, or both unknown.
    static std::pair<int, int> old_chip_family(int chip, int family);
};

}  // namespace tav

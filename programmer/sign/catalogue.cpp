/*
 * Answers lookups between chip and family codes and their names by scanning the constant family
 * table. The lookups by family code go through familyRecord and turn its null into an empty
 * optional or false, while the name search and the listing walk the table directly. Old one-byte
 * codes must pass through old_chip_family before the other lookups can interpret them.
 */
#include "sign/catalogue.h"

#include <algorithm>

namespace tav {

const ChipFamilyRecord* TAVProgSignCatalogue::familyRecord(int family_code) {
    const auto& table = FAMILY_DICT_INT_TO_STR;
    auto it = std::find_if(table.begin(), table.end(), [family_code](const ChipFamilyRecord& r) {
        return r.code == family_code;
    });
    // Points into the static table, so it stays valid for the whole program and must not be freed.
    return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> TAVProgSignCatalogue::familyNameOf(int family_code) {
    const ChipFamilyRecord* family = familyRecord(family_code);
    if (family == nullptr) {
        return std::nullopt;
    }
    return std::string(family->name);
}

std::optional<std::string> TAVProgSignCatalogue::chipNameOf(int family_code, int chip_code) {
    const ChipFamilyRecord* family = familyRecord(family_code);
    // The lower bound matters because code 0 would index before the list; ZGM13, with two chips,
    // accepts only 1 and 2.
    if (family == nullptr || chip_code < 1 ||
        static_cast<size_t>(chip_code) > family->chip.size()) {
        return std::nullopt;
    }
    return std::string(family->chip[static_cast<size_t>(chip_code) - 1]);
}

std::pair<std::optional<std::string>, std::optional<std::string>>
TAVProgSignCatalogue::_get_chip_family_int_to_str(int family_code, int chip_code) {
    // An unknown family also fails here, so a chip name that is present guarantees the family name
    // below.
    std::optional<std::string> chip = chipNameOf(family_code, chip_code);
    if (!chip) {
        return {std::nullopt, std::nullopt};
    }
    return {familyNameOf(family_code), std::move(chip)};
}

std::pair<std::optional<int>, std::optional<int>> TAVProgSignCatalogue::_get_chip_family_str_to_int(
    std::string_view chip_name) {
    for (const ChipFamilyRecord& family : FAMILY_DICT_INT_TO_STR) {
        auto it = std::find(family.chip.begin(), family.chip.end(), chip_name);
        if (it != family.chip.end()) {
            // The index becomes a code counted from 1: ZGM230SB27HGN is at index 2 of family 2,
            // giving {2, 3}.
            return {family.code, static_cast<int>(it - family.chip.begin()) + 1};
        }
    }
    return {std::nullopt, std::nullopt};
}

std::optional<std::string> TAVProgSignCatalogue::_get_se_name(int family_code) {
    const ChipFamilyRecord* family = familyRecord(family_code);
    if (family == nullptr || !family->name_se) {
        return std::nullopt;
    }
    return std::string(*family->name_se);
}

bool TAVProgSignCatalogue::_get_dsk(int family_code) {
    const ChipFamilyRecord* family = familyRecord(family_code);
    // An unknown family and a family with no flag both give false.
    return family != nullptr && family->dsk.value_or(false);
}

std::optional<int> TAVProgSignCatalogue::getUserDataMaxFlashLessCrc(int family_code) {
    const ChipFamilyRecord* family = familyRecord(family_code);
    if (family == nullptr) {
        return std::nullopt;
    }
    return family->user_data_max_flash_less_crc;
}

std::vector<std::string> TAVProgSignCatalogue::chipChoices() {
    std::vector<std::string> names;
    for (const ChipFamilyRecord& family : FAMILY_DICT_INT_TO_STR) {
        names.insert(names.end(), family.chip.begin(), family.chip.end());
    }
    return names;
}

std::pair<int, int> TAVProgSignCatalogue::old_chip_family(int chip, int family) {
    if (chip != CHIP_OLD) {
        return {chip, family};
    }
    // For example, chip 0 with family 4 becomes chip 1 of family 2, ZGM230SA27HGN.
    for (const OldChipCode& row : OLD_CHIP_CODES) {
        if (row.old_code == family) {
            return {row.chip, row.family};
        }
    }
    // _decoder_pktav tests for these values and rejects the record.
    return {CHIP_UNKNOWN, FAMILY_UNKNOWN};
}

}  // namespace tav

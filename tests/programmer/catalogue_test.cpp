// The chip family catalogue: lookups by code and by name, per-family
// attributes and the older chip encoding.
#include <gtest/gtest.h>

#include <set>

#include "sign.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;
using NamePair = std::pair<std::optional<std::string>, std::optional<std::string>>;
using CodePair = std::pair<std::optional<int>, std::optional<int>>;

// The names are the family's, then the chip's. An empty pair in the table means that neither is
// found, so a known family with an unknown chip code yields no family name either.
struct CodesToNames {
    int family;
    int chip;
    NamePair names;
};

class CatalogueCodesToNames : public ::testing::TestWithParam<CodesToNames> {};

TEST_P(CatalogueCodesToNames, FindsBothNamesOrNeither) {
    const CodesToNames& c = GetParam();
    EXPECT_EQ(Sign::_get_chip_family_int_to_str(c.family, c.chip), c.names);
    // Both lookups must agree on the chip name, including when there is none.
    EXPECT_EQ(Sign::chipNameOf(c.family, c.chip), c.names.second);
}

// Chip codes count from 1 within their family. Family 5 has 41 chips, so codes 1 and 41 are its
// ends and 42 finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CatalogueCodesToNames,
    ::testing::Values(CodesToNames{3, 11, {"MGM21", "MGM211LA02JNF"}},
                      CodesToNames{0, 1, {"ZGM13", "ZGM130S037HGN"}},
                      CodesToNames{0, 2, {"ZGM13", "ZGM130S037HGN1"}},
                      CodesToNames{5, 41, {"EFR32MG24", "EFR32MG24B610F1536IM40"}},
                      CodesToNames{5, 1, {"EFR32MG24", "EFR32MG24A010F1024IM40"}},
                      CodesToNames{1, 4, {"EFR32MG21", "EFR32MG21A020F1024IM32"}},
                      CodesToNames{4, 10, {"EFR32ZG23", "EFR32ZG23B021F512IM40"}},
                      CodesToNames{2, 3, {"ZGM23", "ZGM230SB27HGN"}},
                      // chip code past the family's list, below 1, or family unknown
                      CodesToNames{0, 3, {}}, CodesToNames{5, 42, {}}, CodesToNames{1, 0, {}},
                      CodesToNames{1, -1, {}}, CodesToNames{6, 1, {}}, CodesToNames{255, 255, {}},
                      CodesToNames{-1, 1, {}}));

// Family 0 is a real family, so zero can't serve as a marker for "unknown"; codes outside the
// table, negative ones included, give no name.
TEST(CatalogueFamilyName, KnownCodesOnly) {
    const std::vector<std::pair<int, std::optional<std::string>>> table = {
        {0, "ZGM13"},      {1, "EFR32MG21"},    {2, "ZGM23"},
        {3, "MGM21"},      {4, "EFR32ZG23"},    {5, "EFR32MG24"},
        {6, std::nullopt}, {255, std::nullopt}, {-5, std::nullopt}};
    for (const auto& [code, name] : table) {
        EXPECT_EQ(Sign::familyNameOf(code), name) << "family " << code;
    }
}

// The codes are the family, then the chip; an empty pair means no match.
struct NameToCodes {
    std::string name;
    CodePair codes;
};

TEST(CatalogueNameToCodes, ExactCaseSensitiveMatch) {
    const std::vector<NameToCodes> table = {
        {"EFR32MG24B610F1536IM40", {5, 41}},
        {"efr32mg24b610f1536im40", {}},
        {"ZGM130S037HGN", {0, 1}},
        {"ZGM130S037HGN1", {0, 2}},
        {"ZGM130S037HG", {}},  // a prefix of a chip name is not that chip
        {"MGM210PA32JIA", {3, 8}},
        {"", {}},
        {"EFR32MG24", {}},  // a family name is not a chip
    };
    for (const NameToCodes& c : table) {
        EXPECT_EQ(Sign::_get_chip_family_str_to_int(c.name), c.codes) << c.name;
    }
}

// Runs over the whole catalogue, so a newly added chip is covered without a new row. A name listed
// twice would still pass here; the uniqueness check in AllChipsInTableOrder catches that.
TEST(CatalogueNameToCodes, EveryChipMapsBackToItsName) {
    for (const std::string& name : Sign::chipChoices()) {
        const auto [family, chip] = Sign::_get_chip_family_str_to_int(name);
        // Has to be an ASSERT, since both optionals are dereferenced on the next line.
        ASSERT_TRUE(family && chip) << name;
        EXPECT_EQ(Sign::chipNameOf(*family, *chip), name);
    }
}

struct FamilyAttributes {
    int family;
    std::optional<std::string> se_name;
    bool dsk;
    std::optional<int> user_data_max;
};

// An unknown family gives no SE name and no user data limit, but a plain false for dsk, so false
// alone doesn't tell an unknown family from a known one. Family 0 is known and still has no SE
// name. In these rows the limit is 60 where dsk is true and 124 where it is false.
TEST(CatalogueFamilyAttributes, PerFamilyValues) {
    const std::vector<FamilyAttributes> table = {
        {5, "SERIES2 C4", false, 124},          {0, std::nullopt, true, 60},
        {1, "SERIES2 C1", false, 124},          {2, "SERIES2 C3", true, 60},
        {3, "SERIES2 C1", false, 124},          {4, "SERIES2 C3", true, 60},
        {9, std::nullopt, false, std::nullopt}, {255, std::nullopt, false, std::nullopt},
    };
    for (const FamilyAttributes& c : table) {
        EXPECT_EQ(Sign::_get_se_name(c.family), c.se_name) << "family " << c.family;
        EXPECT_EQ(Sign::_get_dsk(c.family), c.dsk) << "family " << c.family;
        EXPECT_EQ(Sign::getUserDataMaxFlashLessCrc(c.family), c.user_data_max)
            << "family " << c.family;
    }
}

TEST(CatalogueChipChoices, AllChipsInTableOrder) {
    const std::vector<std::string> names = Sign::chipChoices();
    // The sum of the per-family counts checked in FamilyOrderAndChipCounts: 41 + 2 + 12 + 4 + 11 +
    // 10. Adding a chip means changing both tests.
    ASSERT_EQ(names.size(), 80u);
    EXPECT_EQ(names.front(), "EFR32MG24A010F1024IM40");
    // Index 40 is the last of the 41 chips of the first family, so the next index starts the
    // second one.
    EXPECT_EQ(names[40], "EFR32MG24B610F1536IM40");
    EXPECT_EQ(names[41], "ZGM130S037HGN");  // ZGM13 follows EFR32MG24
    EXPECT_EQ(names.back(), "EFR32ZG23B021F512IM40");
    // A set drops duplicates, so equal sizes prove that no chip name occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// The table starts with family 5 and then runs from 0 to 4, so a position in it is not a family
// code. chipChoices lists the chips in this same order.
TEST(CatalogueTable, FamilyOrderAndChipCounts) {
    const std::vector<std::pair<int, size_t>> expected = {{5, 41}, {0, 2},  {1, 12},
                                                          {2, 4},  {3, 11}, {4, 10}};
    ASSERT_EQ(Sign::FAMILY_DICT_INT_TO_STR.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Sign::FAMILY_DICT_INT_TO_STR[i].code, expected[i].first);
        EXPECT_EQ(Sign::FAMILY_DICT_INT_TO_STR[i].chip.size(), expected[i].second);
    }
}

// A chip constant is a code within its family and not unique by itself, which is why each row also
// carries the family code. For example, 4 names EFR32MG21A020F1024IM32 only together with family
// 1.
TEST(CatalogueConstants, ChipConstantsAreTheirCodes) {
    const std::vector<std::pair<int, std::pair<int, std::string>>> table = {
        {Sign::CHIP_EFR32MG21A020F1024IM32, {1, "EFR32MG21A020F1024IM32"}},
        {Sign::CHIP_MGM211LA02JNF, {3, "MGM211LA02JNF"}},
        {Sign::CHIP_EFR32MG24B610F1536IM40, {5, "EFR32MG24B610F1536IM40"}},
        {Sign::CHIP_EFR32ZG23A010F512GM40, {4, "EFR32ZG23A010F512GM40"}},
        {Sign::CHIP_ZGM230SB27HNN, {2, "ZGM230SB27HNN"}},
    };
    for (const auto& [constant, where] : table) {
        EXPECT_EQ(Sign::chipNameOf(where.first, constant), where.second);
    }
    EXPECT_EQ(Sign::CHIP_EFR32MG21A020F1024IM32, 4);
    EXPECT_EQ(Sign::FAMILY_EFR32MG24, 5);
    EXPECT_EQ(Sign::FAMILY_ZGM23_NAME, "ZGM23");
    EXPECT_EQ(Sign::SERIES2_C4_NAME, "SERIES2 C4");
    EXPECT_EQ(Sign::CHIP_UNKNOWN, 255);
    EXPECT_EQ(Sign::FAMILY_UNKNOWN, 255);
}

// Both the arguments and the result put the chip before the family, the reverse of chipNameOf and
// the name lookups.
struct OldEncoding {
    int chip_byte;
    int family_byte;
    std::pair<int, int> chip_family;
};

// For example, bytes (0, 1) become chip 4 of family 1, while (5, 200) comes back unchanged
// although family 200 is unknown. An older code past 7 gives 255 for both, the unknown codes.
TEST(CatalogueOldChipFamily, MapsOnlyChipByteZero) {
    // Chip byte 0 maps through the older codes; any other passes through,
    // known or not.
    const std::vector<OldEncoding> table = {
        {0, 0, {2, 0}},     {0, 1, {4, 1}},       {0, 2, {3, 2}},     {0, 3, {8, 3}},
        {0, 4, {1, 2}},     {0, 5, {6, 4}},       {0, 6, {9, 4}},     {0, 7, {3, 4}},
        {0, 8, {255, 255}}, {0, 255, {255, 255}}, {5, 200, {5, 200}}, {1, 1, {1, 1}},
        {255, 3, {255, 3}},
    };
    for (const OldEncoding& c : table) {
        EXPECT_EQ(Sign::old_chip_family(c.chip_byte, c.family_byte), c.chip_family)
            << "chip " << c.chip_byte << " family " << c.family_byte;
    }
}

TEST(CatalogueOldChipFamily, EveryOlderCodeNamesAKnownChip) {
    // Codes 0 to 7 are the whole older table; 8 already maps to unknown in the test above.
    for (int old_code = 0; old_code < 8; ++old_code) {
        const auto [chip, family] = Sign::old_chip_family(Sign::CHIP_OLD, old_code);
        // The two values change places here because chipNameOf takes the family first.
        EXPECT_TRUE(Sign::chipNameOf(family, chip)) << "older code " << old_code;
    }
}

}  // namespace
}  // namespace tav::test

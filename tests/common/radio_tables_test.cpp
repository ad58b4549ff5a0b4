/*
 * Checks the radio frequency tables, in which a name is paired with a numeric code, and the lookup
 * by name. The order of the entries is tested as well as their content, so adding or moving one
 * means changing the sizes and indexes here.
 */
#include "aux/radio_tables.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

// The merged table is the 14 entries of the first followed by the 9 of the second, 23 in all, so
// the seam lies between index 13 and 14.
TEST(RadioTables, MergedTableKeepsBothOrders) {
    ASSERT_EQ(FREQ_TABLE_U7.size(), 14U);
    ASSERT_EQ(FREQ_ADV.size(), 9U);
    ASSERT_EQ(FREQ_TABLE_U7_EXT.size(), 23U);
    EXPECT_EQ(FREQ_TABLE_U7_EXT[0].first, "EU");
    EXPECT_EQ(FREQ_TABLE_U7_EXT[13].first, "FK");
    EXPECT_EQ(FREQ_TABLE_U7_EXT[14].first, "ZIGBEE");
    EXPECT_EQ(FREQ_TABLE_U7_EXT[22].first, "BLE_1MBPS");
    EXPECT_EQ(FREQ_ADV.front().first, "ZIGBEE");
    EXPECT_EQ(FREQ_ADV.back().first, "BLE_1MBPS");
    // The 2.4 GHz codes run from 245 to 253 in table order.
    for (size_t i = 0; i < FREQ_ADV.size(); ++i)
        EXPECT_EQ(FREQ_ADV[i].second, 245 + static_cast<int>(i));
}

// EU has code 0, so a caller must test whether there is a value and not whether it is nonzero.
// Names match by case, and only within the table given.
TEST(RadioTables, LookupIsExact) {
    EXPECT_EQ(radioCode(FREQ_TABLE_U7_EXT, "2P4GHZ"), 249);
    EXPECT_EQ(radioCode(FREQ_TABLE_U7_EXT, "EU"), 0);
    EXPECT_EQ(radioCode(FREQ_TABLE_U7_EXT, "FK"), 254);
    EXPECT_EQ(radioCode(FREQ_TABLE_U7_EXT, "JP"), 32);
    EXPECT_FALSE(radioCode(FREQ_TABLE_U7_EXT, "eu").has_value());
    EXPECT_FALSE(radioCode(FREQ_ADV, "EU").has_value());
}

}  // namespace
}  // namespace tav

// The key profile reader: every failure means "not a valid profile".
#include <gtest/gtest.h>

#include "sign.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;

// Checks the way from hex text to a key profile in three steps: hex digits to bytes, JSON text to
// key and iv, and a file on disk to a profile. Each step returns an empty optional on failure,
// without telling the reason. The two constants are a 32-byte key and a 16-byte iv, and the bad
// profiles are mostly made by cutting or extending them.
const std::string KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string IV_HEX = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// An empty optional means the text must be refused, which differs from an empty byte list.
struct HexCase {
    std::string text;
    std::optional<Bytes> bytes;
};

TEST(KeyProfileHexText, PairsOfDigitsWithSpaceBetweenBytes) {
    // Empty text is valid and gives no bytes; it is the length check on key and iv that refuses it
    // in a profile. White space may stand before, between and after bytes, but not between the two
    // digits of one byte.
    const std::vector<HexCase> table = {
        {"", Bytes{}},
        {"00ff", Bytes{0x00, 0xFF}},
        {"AbcD", Bytes{0xAB, 0xCD}},
        {" 01 02\t03\n", Bytes{0x01, 0x02, 0x03}},
        {"0 1", std::nullopt},  // space inside a byte
        {"012", std::nullopt},  // odd count
        {"0g", std::nullopt},
        {"0x01", std::nullopt},
        {"01-02", std::nullopt},
    };
    for (const HexCase& c : table) {
        EXPECT_EQ(Sign::parseHexText(c.text), c.bytes) << '"' << c.text << '"';
    }
}

struct ProfileCase {
    const char* name;
    std::string json;
    bool valid;
};

TEST(KeyProfileParse, ValidOnlyWithBothMembersOfTheRightLength) {
    // The quotes are part of these strings, so they can be pasted into the JSON below as complete
    // values.
    const std::string key = "\"" + KEY_HEX + "\"";
    const std::string iv = "\"" + IV_HEX + "\"";
    // Cutting two digits with substr(2) removes one byte, which tests the length. The bad hex row
    // cuts one digit and adds a "z", so it still has 64 characters and fails only because of that
    // letter.
    const std::vector<ProfileCase> table = {
        {"plain", R"({"key": )" + key + R"(, "iv": )" + iv + "}", true},
        {"extra members ignored", R"({"name": "x", "key": )" + key + R"(, "iv": )" + iv + "}",
         true},
        {"spaced hex",
         R"({"key": "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f", "iv": )" +
             iv + "}",
         true},
        {"key missing", R"({"iv": )" + iv + "}", false},
        {"iv missing", R"({"key": )" + key + "}", false},
        {"key 31 bytes", R"({"key": ")" + KEY_HEX.substr(2) + R"(", "iv": )" + iv + "}", false},
        {"key 33 bytes", R"({"key": ")" + KEY_HEX + R"(00", "iv": )" + iv + "}", false},
        {"iv 15 bytes", R"({"key": )" + key + R"(, "iv": ")" + IV_HEX.substr(2) + "\"}", false},
        {"bad hex", R"({"key": ")" + KEY_HEX.substr(1) + R"(z", "iv": )" + iv + "}", false},
        {"key a number", R"({"key": 5, "iv": )" + iv + "}", false},
        {"key a list", R"({"key": [1, 2], "iv": )" + iv + "}", false},
        {"not an object", "[" + key + ", " + iv + "]", false},
        {"not json", "key=" + KEY_HEX, false},
        {"truncated json", R"({"key": )" + key, false},
        {"empty", "", false},
        {"null", "null", false},
    };
    for (const ProfileCase& c : table) {
        const std::optional<KeyProfile> profile = Sign::parseKeyProfile(c.json);
        EXPECT_EQ(profile.has_value(), c.valid) << c.name;
        // Keeps a profile that was wrongly refused from being read; the check above has already
        // reported it.
        if (profile && c.valid) {
            // The spaced text must give the same bytes as the constant without spaces.
            EXPECT_EQ(profile->key, *Sign::parseHexText(KEY_HEX)) << c.name;
            EXPECT_EQ(profile->iv, *Sign::parseHexText(IV_HEX)) << c.name;
        }
    }
}

TEST(KeyProfileLoad, ReadsFilesAndRefusesWhatCannotBeRead) {
    const TempDir dir;
    const std::string good =
        dir.write("good.json", R"({"key": ")" + KEY_HEX + R"(", "iv": ")" + IV_HEX + "\"}");
    const std::string bad = dir.write("bad.json", "{");
    EXPECT_TRUE(Sign::loadKeyProfile(good));
    EXPECT_FALSE(Sign::loadKeyProfile(bad));
    // This file was never written, so opening it has to fail.
    EXPECT_FALSE(Sign::loadKeyProfile(dir.path() / "missing.json"));
    // The path exists but is no regular file, so it must be refused like a missing one.
    EXPECT_FALSE(Sign::loadKeyProfile(dir.path()));  // a directory
}

}  // namespace
}  // namespace tav::test

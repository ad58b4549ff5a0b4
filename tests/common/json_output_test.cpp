// JSON the programs write: valid whatever bytes its strings hold.
#include "aux/json_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "case_name.h"

namespace tav {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct TextCase {
    const char* what;
    std::string text;
    std::string written;  // between the quotes
};

class JsonOutputText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonOutputText, WritesValidJsonInValuesAndKeys) {
    const TextCase& c = GetParam();
    const std::string quoted = "\"" + c.written + "\"";
    EXPECT_EQ(jsonOutputText(nlohmann::ordered_json(c.text)), quoted);
    EXPECT_EQ(jsonOutputText(nlohmann::json{{c.text, 1}}), "{" + quoted + ":1}");
    EXPECT_FALSE(nlohmann::json::parse(jsonOutputText(nlohmann::json(c.text)), nullptr, false)
                     .is_discarded());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonOutputText,
    ::testing::Values(TextCase{"ascii", "COM3", "COM3"},
                      // Valid UTF-8 is written as it is, not escaped.
                      TextCase{"utf8", "Bj\xC3\xB6rn", "Bj\xC3\xB6rn"},
                      TextCase{"byte ff", "fw\xFF.bin", std::string("fw") + kReplacement + ".bin"},
                      TextCase{"cut sequence", "Bj\xC3", std::string("Bj") + kReplacement}),
    test::NameFromWhat());

}  // namespace
}  // namespace tav

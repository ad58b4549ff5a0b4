// COM port names: which texts name a COM port, and the forms the port list
// shows and CreateFile opens.
#include "serialport/com_port_name.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace tav {
namespace {

struct NameCase {
    const char* what;
    const char* written;
    std::optional<unsigned> number;
    const char* display;
    const char* devicePath;
};

class ComPortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ComPortNameTest, NumberDisplayNameAndDevicePath) {
    const NameCase& c = GetParam();
    EXPECT_EQ(comPortNumber(c.written), c.number);
    EXPECT_EQ(comPortDisplayName(c.written), c.display);
    EXPECT_EQ(comDevicePath(c.written), c.devicePath);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ComPortNameTest,
    ::testing::Values(
        NameCase{"upper case", "COM3", 3, "COM3", R"(\\.\COM3)"},
        NameCase{"lower case", "com3", 3, "COM3", R"(\\.\COM3)"},
        NameCase{"mixed case", "cOm7", 7, "COM7", R"(\\.\COM7)"},
        NameCase{"two digits need the prefix", "COM12", 12, "COM12", R"(\\.\COM12)"},
        NameCase{"prefix given", R"(\\.\COM12)", 12, "COM12", R"(\\.\COM12)"},
        NameCase{"prefix with lower case", R"(\\.\com4)", 4, "COM4", R"(\\.\COM4)"},
        NameCase{"trailing colon", "COM2:", 2, "COM2", R"(\\.\COM2)"},
        NameCase{"three digits", "COM256", 256, "COM256", R"(\\.\COM256)"},
        // Not COM port names: passed through as written.
        NameCase{"no number", "COM", std::nullopt, "COM", "COM"},
        NameCase{"zero", "COM0", std::nullopt, "COM0", "COM0"},
        NameCase{"leading zero", "COM03", std::nullopt, "COM03", "COM03"},
        NameCase{"letters after the number", "COM3a", std::nullopt, "COM3a", "COM3a"},
        NameCase{"blank inside", "COM 3", std::nullopt, "COM 3", "COM 3"},
        NameCase{"sign", "COM+3", std::nullopt, "COM+3", "COM+3"},
        NameCase{"huge number", "COM4294967297", std::nullopt, "COM4294967297", "COM4294967297"},
        NameCase{"other device path", R"(\\.\CNCA0)", std::nullopt, R"(\\.\CNCA0)", R"(\\.\CNCA0)"},
        NameCase{"forward slashes", "//./COM3", std::nullopt, "//./COM3", "//./COM3"},
        NameCase{"linux device", "/dev/ttyUSB0", std::nullopt, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        NameCase{"empty", "", std::nullopt, "", ""}),
    test::NameFromWhat());

}  // namespace
}  // namespace tav

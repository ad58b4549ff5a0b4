// Serial port names on Windows: which texts name a port, the one name each
// port has however it is written, and the forms the port list shows and
// CreateFile opens.
#include "serialport/com_port_name.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace tav {
namespace {

// One written text and the three answers expected for it. A canonical name without a number is
// possible: \\.\CNCA0 is a device that can be opened but not a numbered COM port.
struct NameCase {
    const char* what;
    const char* written;
    // Set only for a plain decimal number from 1 up, without sign or leading zero. COM4294967297
    // must be refused rather than wrap: 4294967297 is 2^32 + 1, which in 32 bits would become 1
    // and name COM1.
    std::optional<unsigned> number;
    std::optional<std::string> canonical;  // none: not a port name
    // For a numbered port this is the canonical name. Any other text is shown exactly as written,
    // even blanks or a refused name, so //./CNCA0 keeps its forward slashes here while its
    // canonical form has backslashes.
    const char* display;
};

class ComPortNameTest : public ::testing::TestWithParam<NameCase> {};

// The three functions get the same raw text, so each has to do its own clean-up: " //./com5 " must
// give 5, COM5 and COM5.
TEST_P(ComPortNameTest, NumberCanonicalNameAndDisplayName) {
    const NameCase& c = GetParam();
    EXPECT_EQ(comPortNumber(c.written), c.number);
    // Colons, dots and blanks at the end do not count, so COM21:. becomes COM21, and \\.\CNCA0.
    // loses its dot too. Comparing canonical names is therefore enough to tell whether two texts
    // mean one port.
    EXPECT_EQ(canonicalPortName(c.written), c.canonical);
    EXPECT_EQ(comPortDisplayName(c.written), c.display);
}

// Every spelling of one port comes to one name, and that name opens it.
INSTANTIATE_TEST_SUITE_P(
    Names, ComPortNameTest,
    ::testing::Values(
        NameCase{"upper case", "COM3", 3, "COM3", "COM3"},
        NameCase{"lower case", "com3", 3, "COM3", "COM3"},
        NameCase{"mixed case", "cOm7", 7, "COM7", "COM7"},
        NameCase{"two digits", "COM12", 12, "COM12", "COM12"},
        NameCase{"prefix given", R"(\\.\COM12)", 12, "COM12", "COM12"},
        NameCase{"prefix with lower case", R"(\\.\com4)", 4, "COM4", "COM4"},
        NameCase{"forward slashes", "//./COM3", 3, "COM3", "COM3"},
        NameCase{"mixed slashes", R"(\\./COM3)", 3, "COM3", "COM3"},
        NameCase{"trailing colon", "COM2:", 2, "COM2", "COM2"},
        NameCase{"prefix and colon", R"(\\.\COM2:)", 2, "COM2", "COM2"},
        NameCase{"blanks around", " \tCOM5  ", 5, "COM5", "COM5"},
        NameCase{"blanks around a device path", " //./com5 ", 5, "COM5", "COM5"},
        NameCase{"three digits", "COM256", 256, "COM256", "COM256"},
        NameCase{"other device path", R"(\\.\CNCA0)", std::nullopt, R"(\\.\CNCA0)", R"(\\.\CNCA0)"},
        NameCase{"other device with forward slashes", "//./CNCA0", std::nullopt, R"(\\.\CNCA0)",
                 "//./CNCA0"},
        // Not port names: never opened.
        NameCase{"no number", "COM", std::nullopt, std::nullopt, "COM"},
        NameCase{"zero", "COM0", std::nullopt, std::nullopt, "COM0"},
        NameCase{"leading zero", "COM03", std::nullopt, std::nullopt, "COM03"},
        NameCase{"letters after the number", "COM3a", std::nullopt, std::nullopt, "COM3a"},
        NameCase{"blank inside", "COM 3", std::nullopt, std::nullopt, "COM 3"},
        NameCase{"sign", "COM+3", std::nullopt, std::nullopt, "COM+3"},
        NameCase{"huge number", "COM4294967297", std::nullopt, std::nullopt, "COM4294967297"},
        NameCase{"two colons", "COM3::", 3, "COM3", "COM3"},
        NameCase{"trailing dots", R"(\\.\COM21..)", 21, "COM21", "COM21"},
        NameCase{"trailing dot and blank", "//./COM21. ", 21, "COM21", "COM21"},
        NameCase{"colon and dot", "COM21:.", 21, "COM21", "COM21"},
        NameCase{"other device with a dot", R"(\\.\CNCA0.)", std::nullopt, R"(\\.\CNCA0)",
                 R"(\\.\CNCA0.)"},
        NameCase{"a file", "plain.bin", std::nullopt, std::nullopt, "plain.bin"},
        NameCase{"a file in a folder", R"(C:\ports\COM3)", std::nullopt, std::nullopt,
                 R"(C:\ports\COM3)"},
        NameCase{"a path below the device namespace", R"(\\.\C:\x)", std::nullopt, std::nullopt,
                 R"(\\.\C:\x)"},
        NameCase{"the namespace alone", R"(\\.\)", std::nullopt, std::nullopt, R"(\\.\)"},
        NameCase{"linux device", "/dev/ttyUSB0", std::nullopt, std::nullopt, "/dev/ttyUSB0"},
        NameCase{"blanks only", "  ", std::nullopt, std::nullopt, "  "},
        NameCase{"empty", "", std::nullopt, std::nullopt, ""}),
    test::NameFromWhat());

TEST(ComDevicePath, OpensCanonicalNamesThroughTheDeviceNamespace) {
    EXPECT_EQ(comDevicePath("COM3"), R"(\\.\COM3)");
    EXPECT_EQ(comDevicePath("COM12"), R"(\\.\COM12)");
    // A canonical name that already has the prefix must not get a second one.
    EXPECT_EQ(comDevicePath(R"(\\.\CNCA0)"), R"(\\.\CNCA0)");
}

}  // namespace
}  // namespace tav

// USB identities from the ids Windows reports for serial ports, on ids
// recorded from real adapters and from Windows' own ports.
#include "serialport/setupapi_ids.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace tav {
namespace {

using Serial = std::optional<std::string>;

// The defaults describe an id without USB identity, so refused ids need only their text and false.
struct IdCase {
    const char* what;
    const char* id;
    bool parsed;
    uint16_t vid = 0;
    uint16_t pid = 0;
    // Taken from the MI_ part of a composite function's id: MI_02 gives 2. An absent part gives no
    // value, which differs from interface 0.
    std::optional<unsigned> interfaceNumber = std::nullopt;
    // Empty when the last part is one that Windows made up, such as 5&2A2D0E08&0&1. The ampersands
    // mark it as a position on the bus and not a serial from the device.
    Serial serial = std::nullopt;
    // True only for an id of the USB device itself. A composite function or an FTDIBUS port sits
    // below that device and gives false.
    bool usbDevice = false;
};

class DeviceIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(DeviceIdTest, Parses) {
    const IdCase& c = GetParam();
    const auto parsed = parseDeviceId(c.id);
    ASSERT_EQ(parsed.has_value(), c.parsed);
    // The refusal was what the case expected, and reading through an empty optional would be
    // undefined.
    if (!parsed)
        return;
    EXPECT_EQ(parsed->vid, c.vid);
    EXPECT_EQ(parsed->pid, c.pid);
    EXPECT_EQ(parsed->interfaceNumber, c.interfaceNumber);
    EXPECT_EQ(parsed->serial, c.serial);
    EXPECT_EQ(parsed->usbDevice, c.usbDevice);
}

// Both id styles are covered: USB ids join their fields with an ampersand, while FTDIBUS instance
// ids use a plus sign and keep the serial as a third field, so the 0000 after the backslash is not
// taken for one. Prefixes and hex digits match in either case, and VID needs exactly four hex
// digits.
INSTANTIATE_TEST_SUITE_P(
    RecordedIds, DeviceIdTest,
    ::testing::Values(
        // Instance ids of port device nodes.
        IdCase{"CP210x with serial", R"(USB\VID_10C4&PID_EA60\0001)", true, 0x10C4, 0xEA60,
               std::nullopt, "0001", true},
        IdCase{"CP210x with long serial", R"(USB\VID_10C4&PID_EA60\D4F98F1C3A6BEC11B2E1D5A1)", true,
               0x10C4, 0xEA60, std::nullopt, "D4F98F1C3A6BEC11B2E1D5A1", true},
        IdCase{"CH340 without serial", R"(USB\VID_1A86&PID_7523\5&2A2D0E08&0&1)", true, 0x1A86,
               0x7523, std::nullopt, std::nullopt, true},
        IdCase{"CDC ACM with serial", R"(USB\VID_2341&PID_0043\75330303035351F05161)", true, 0x2341,
               0x0043, std::nullopt, "75330303035351F05161", true},
        IdCase{"lower case hex digits", R"(usb\vid_0483&pid_5740\336f38693532)", true, 0x0483,
               0x5740, std::nullopt, "336f38693532", true},
        IdCase{"composite function", R"(USB\VID_1366&PID_0105&MI_00\7&1F7F0CD5&0&0000)", true,
               0x1366, 0x0105, 0u, std::nullopt, false},
        IdCase{"composite function two", R"(USB\VID_0483&PID_374B&MI_02\6&3B2BB5E2&0&0002)", true,
               0x0483, 0x374B, 2u, std::nullopt, false},
        IdCase{"FTDI bus", R"(FTDIBUS\VID_0403+PID_6001+A12345BA\0000)", true, 0x0403, 0x6001,
               std::nullopt, "A12345BA", false},
        IdCase{"FTDI dual channel B", R"(FTDIBUS\VID_0403+PID_6010+FT4ZS6I1B\0000)", true, 0x0403,
               0x6010, std::nullopt, "FT4ZS6I1B", false},
        IdCase{"FTDI bus without serial", R"(FTDIBUS\VID_0403+PID_6015\0000)", true, 0x0403, 0x6015,
               std::nullopt, std::nullopt, false},
        // Hardware ids.
        IdCase{"hardware id with revision", R"(USB\VID_10C4&PID_EA60&REV_0100)", true, 0x10C4,
               0xEA60, std::nullopt, std::nullopt, true},
        IdCase{"hardware id without revision", R"(USB\VID_10C4&PID_EA60)", true, 0x10C4, 0xEA60,
               std::nullopt, std::nullopt, true},
        IdCase{"FTDI port hardware id", R"(FTDIBUS\COMPORT&VID_0403&PID_6001)", true, 0x0403,
               0x6001, std::nullopt, std::nullopt, false},
        // No USB identity.
        IdCase{"builtin port", R"(ACPI\PNP0501\0)", false},
        IdCase{"class id", R"(USB\Class_02&SubClass_02&Prot_01)", false},
        IdCase{"PCI card", R"(PCI\VEN_1415&DEV_C158&SUBSYS_00001415&REV_00\4&1A2B3C4D&0&00E1)",
               false},
        IdCase{"virtual port", R"(ROOT\PORTS\0000)", false},
        IdCase{"vid too short", R"(USB\VID_10C&PID_EA60\0001)", false},
        IdCase{"vid not hex", R"(USB\VID_10G4&PID_EA60\0001)", false},
        IdCase{"pid missing", R"(USB\VID_10C4\0001)", false},
        IdCase{"no enumerator", R"(\VID_10C4&PID_EA60\0001)", false},
        IdCase{"too many parts", R"(USB\VID_10C4&PID_EA60\0001\extra)", false},
        IdCase{"no separator", "VID_10C4&PID_EA60", false}, IdCase{"empty", "", false}),
    test::NameFromWhat());

// A multi-string is a run of NUL-ended strings closed by an empty one.
TEST(MultiSzTest, SplitsAtNulAndStopsAtTheEmptyString) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length; as plain C strings these literals would end at their
    // first NUL. Text after \0 must not begin with an octal digit, which would become part of the
    // escape.
    EXPECT_EQ(splitMultiSz("USB\\VID_10C4&PID_EA60&REV_0100\0USB\\VID_10C4&PID_EA60\0\0"sv),
              (std::vector<std::string>{R"(USB\VID_10C4&PID_EA60&REV_0100)",
                                        R"(USB\VID_10C4&PID_EA60)"}));
    // A last string without its NUL is kept and not dropped, so a buffer missing its terminators
    // still yields both entries.
    EXPECT_EQ(splitMultiSz("one\0two"sv), (std::vector<std::string>{"one", "two"}));
    // An empty string in first place already ends the list, whatever follows it.
    EXPECT_EQ(splitMultiSz("\0ignored\0\0"sv), std::vector<std::string>{});
    EXPECT_EQ(splitMultiSz(""sv), std::vector<std::string>{});
}

struct IdentityCase {
    const char* what;
    std::vector<std::string> instanceIds;  // the port's node first, then its ancestors
    // These belong to the port's own node, not to its ancestors, and may carry the VID and PID
    // when the instance id does not.
    std::vector<std::string> hardwareIds;
    // No value means the port has no USB identity, as opposed to an identity whose serial is
    // empty.
    std::optional<UsbIdentity> expected;
};

class UsbIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(UsbIdentityTest, FromTheDeviceTree) {
    const IdentityCase& c = GetParam();
    const auto identity = usbIdentityOf(c.instanceIds, c.hardwareIds);
    // Stops the test on a mismatch, so that below this point either both sides hold an identity or
    // neither does.
    ASSERT_EQ(identity.has_value(), c.expected.has_value());
    if (!identity)
        return;
    EXPECT_EQ(identity->vid, c.expected->vid);
    EXPECT_EQ(identity->pid, c.expected->pid);
    EXPECT_EQ(identity->serial, c.expected->serial);
}

// A hub id without VID and PID fields, placed above the device to show that the walk up the tree
// is not disturbed by it.
const char* const kRootHub = R"(USB\ROOT_HUB30\4&2F8A1B6&0&0)";
const char* const kPci = R"(PCI\VEN_8086&DEV_A36D&SUBSYS_86941043&REV_10\3&11583659&0&A0)";

// The serial of the USB device node wins over the one in a port's own id: A12345B from the device
// replaces A12345BA from the FTDI bus, which is used only when no device node is listed. A
// composite function likewise takes its parent's serial. If the parent's last part is generated,
// as in 5&1B2C3D4E&0&3, the serial stays empty. With no ids in the port's instance id, they come
// from its hardware ids or from an ancestor.
INSTANTIATE_TEST_SUITE_P(
    Ports, UsbIdentityTest,
    ::testing::Values(IdentityCase{"CP210x",
                                   {R"(USB\VID_10C4&PID_EA60\0001)", kRootHub, kPci},
                                   {R"(USB\VID_10C4&PID_EA60&REV_0100)",
                                    R"(USB\VID_10C4&PID_EA60)"},
                                   UsbIdentity{0x10C4, 0xEA60, "0001"}},
                      IdentityCase{"CH340 reports no serial",
                                   {R"(USB\VID_1A86&PID_7523\5&2A2D0E08&0&1)", kRootHub},
                                   {R"(USB\VID_1A86&PID_7523&REV_0264)"},
                                   UsbIdentity{0x1A86, 0x7523, std::nullopt}},
                      IdentityCase{"FTDI serial from the USB device under its bus",
                                   {R"(FTDIBUS\VID_0403+PID_6001+A12345BA\0000)",
                                    R"(USB\VID_0403&PID_6001\A12345B)", kRootHub},
                                   {R"(FTDIBUS\COMPORT&VID_0403&PID_6001)"},
                                   UsbIdentity{0x0403, 0x6001, "A12345B"}},
                      IdentityCase{"FTDI alone keeps the bus serial",
                                   {R"(FTDIBUS\VID_0403+PID_6001+A12345BA\0000)"},
                                   {},
                                   UsbIdentity{0x0403, 0x6001, "A12345BA"}},
                      IdentityCase{"composite function takes the parent serial",
                                   {R"(USB\VID_1366&PID_0105&MI_00\7&1F7F0CD5&0&0000)",
                                    R"(USB\VID_1366&PID_0105\000683412345)", kRootHub},
                                   {R"(USB\VID_1366&PID_0105&REV_0100&MI_00)"},
                                   UsbIdentity{0x1366, 0x0105, "000683412345"}},
                      IdentityCase{"composite parent without serial",
                                   {R"(USB\VID_0483&PID_374B&MI_02\6&3B2BB5E2&0&0002)",
                                    R"(USB\VID_0483&PID_374B\5&1B2C3D4E&0&3)"},
                                   {},
                                   UsbIdentity{0x0483, 0x374B, std::nullopt}},
                      IdentityCase{"ids only in the hardware ids",
                                   {R"(SLABSER\PORT\0)", R"(USB\VID_10C4&PID_EA70\0042)"},
                                   {R"(SLABSER\VID_10C4&PID_EA70)"},
                                   UsbIdentity{0x10C4, 0xEA70, "0042"}},
                      IdentityCase{"ids only in an ancestor",
                                   {R"(MOXA\PORT\1)", R"(USB\VID_110A&PID_1150\TAAJB1234)"},
                                   {R"(MOXA\PORT)"},
                                   UsbIdentity{0x110A, 0x1150, "TAAJB1234"}},
                      IdentityCase{"builtin port",
                                   {R"(ACPI\PNP0501\0)", R"(ACPI\PNP0A08\0)"},
                                   {R"(ACPI\PNP0501)", "*PNP0501"},
                                   std::nullopt},
                      IdentityCase{"nothing known", {}, {}, std::nullopt}),
    test::NameFromWhat());

struct DescriptionCase {
    const char* what;
    const char* friendlyName;
    // The name to look for in the brackets at the end of the friendly name, given here without
    // brackets.
    const char* portName;
    const char* expected;
};

class DescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

// Cuts the bracketed port name together with the space before it, so "USB Serial Device (com12)"
// for COM12 becomes "USB Serial Device" with no trailing blank.
TEST_P(DescriptionTest, DropsThePortName) {
    const DescriptionCase& c = GetParam();
    EXPECT_EQ(descriptionWithoutPortName(c.friendlyName, c.portName), c.expected);
}

// The port name matches in either case, but it has to be this port's: (COM4) stays when the port
// is COM5. A name made up of nothing else is returned unchanged, since cutting it would leave an
// empty description.
INSTANTIATE_TEST_SUITE_P(
    FriendlyNames, DescriptionTest,
    ::testing::Values(
        DescriptionCase{"CP210x", "Silicon Labs CP210x USB to UART Bridge (COM3)", "COM3",
                        "Silicon Labs CP210x USB to UART Bridge"},
        DescriptionCase{"other case", "USB Serial Device (com12)", "COM12", "USB Serial Device"},
        DescriptionCase{"name of another port kept", "USB Serial Port (COM4)", "COM5",
                        "USB Serial Port (COM4)"},
        DescriptionCase{"no port name", "Communications Port", "COM1", "Communications Port"},
        DescriptionCase{"only the port name", " (COM1)", "COM1", " (COM1)"},
        DescriptionCase{"empty", "", "COM1", ""}),
    test::NameFromWhat());

}  // namespace
}  // namespace tav

/*
 * Checks how serial ports are turned into JSON, first one entry at a time and then as a whole
 * report. The parameterized test feeds a raw entry and an optional host to portObject and compares
 * the compact text. The PortJsonLines tests hand portJsonLines a list of hosts and a pair of fake
 * sources, one for this machine and one asked by host name, so no device or network is touched.
 * They then parse the report's lines back into objects and check those next to the failure count
 * and failure texts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "port_json.h"

namespace tav {
namespace {

using nlohmann::ordered_json;

// The name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct EntryCase {
    const char* name;
    ordered_json entry;
    std::optional<std::string> host;
    std::string expected;  // the object, compact
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter
// when a case fails.
void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

class PortObjectTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PortObjectTest, GivesEveryFieldOrNull) {
    // Comparing text rather than JSON values also fixes the order of the keys, which ordered_json
    // keeps as inserted.
    EXPECT_EQ(portObject(GetParam().entry, GetParam().host).dump(), GetParam().expected);
}

// Numbers come out in decimal, so 0x10C4 is expected as 4292 and 0xEA60 as 60000. A numeric serial
// is shown in decimal but its uuid in lower-case hex: 2748 gives "2748" and "uuid:abc".
INSTANTIATE_TEST_SUITE_P(
    Entries, PortObjectTest,
    ::testing::Values(
        EntryCase{"LocalUsbAdapter",
                  {{"vid", 0x10C4},
                   {"pid", 0xEA60},
                   {"uuid", "0001A2B3"},
                   {"name", "/dev/ttyUSB0"},
                   {"description", "CP2102"}},
                  std::nullopt,
                  R"({"host":null,"device":"/dev/ttyUSB0","port":"/dev/ttyUSB0",)"
                  R"("description":"CP2102","vid":4292,"pid":60000,"serial":"0001A2B3",)"
                  R"("uuid":"uuid:0001a2b3"})"},
        EntryCase{
            "RemoteWithoutUsbIdentity",
            {{"vid", 0}, {"pid", 0}, {"uuid", "-"}, {"name", "/dev/pts/3"}, {"description", ""}},
            "gw:8765",
            R"({"host":"gw:8765","device":"/dev/pts/3","port":"/dev/pts/3@gw:8765",)"
            R"("description":"","vid":null,"pid":null,"serial":null,"uuid":null})"},
        EntryCase{"UsbPortWithoutSerial",
                  {{"vid", 0x0403}, {"pid", 0x6001}, {"uuid", nullptr}, {"name", "COM4"}},
                  std::nullopt,
                  R"({"host":null,"device":"COM4","port":"COM4","description":null,)"
                  R"("vid":1027,"pid":24577,"serial":null,"uuid":null})"},
        // As a host may send it: a numeric serial number, keys missing.
        EntryCase{"NumericSerialFromAHost",
                  {{"uuid", 2748}, {"name", "/dev/ttyACM0"}},
                  "wss://gw",
                  R"({"host":"wss://gw","device":"/dev/ttyACM0","port":"/dev/ttyACM0@wss://gw",)"
                  R"("description":null,"vid":null,"pid":null,"serial":"2748","uuid":"uuid:abc"})"},
        EntryCase{"NotAnObject", ordered_json("text"), "gw",
                  R"({"host":"gw","error":"not a port entry"})"}),
    [](const auto& info) { return info.param.name; });

// Parsing throws on a line that is not exactly one JSON value, so an object spread over two lines
// fails the test here. A newline at the very end adds no empty line.
std::vector<ordered_json> parsedLines(const std::string& text) {
    std::vector<ordered_json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(ordered_json::parse(line));
    return objects;
}

const ordered_json kPts = {{"vid", 0}, {"pid", 0}, {"uuid", "-"}, {"name", "/dev/pts/7"}};

PortJsonSources fakeSources() {
    return {[] { return PortList{kPts}; },
            [](const std::string& host) -> HostInfoOutcome {
                // Hosts fall into three kinds: "up:1" answers with a list of two ports, "odd:1"
                // with JSON that is no list, and any other name with no value and an error text.
                if (host == "up:1")
                    return {ordered_json::array({kPts, kPts}), {}};
                if (host == "odd:1")
                    return {ordered_json::object(), {}};
                return {std::nullopt, "Connection refused"};
            }};
}

TEST(PortJsonLines, WithoutHostsListsThisMachine) {
    const PortJsonReport report = portJsonLines({}, fakeSources());
    const auto objects = parsedLines(report.lines);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_TRUE(objects[0]["host"].is_null());
    EXPECT_EQ(objects[0]["port"], "/dev/pts/7");
    EXPECT_EQ(report.failedHosts, 0u);
}

// A host that cannot be asked, or answers without a list, is one object of
// its own; the hosts after it still answer.
TEST(PortJsonLines, EachHostFailsOnItsOwn) {
    const PortJsonReport report = portJsonLines({"down:1", "up:1", "odd:1"}, fakeSources());
    const auto objects = parsedLines(report.lines);
    // One error object for down:1, two ports for up:1 and one error object for odd:1, in the order
    // the hosts were given.
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0].dump(), R"({"host":"down:1","error":"Connection refused"})");
    EXPECT_EQ(objects[1]["port"], "/dev/pts/7@up:1");
    EXPECT_EQ(objects[2]["host"], "up:1");
    EXPECT_EQ(
        objects[3].dump(),
        R"({"host":"odd:1","error":"the serial service at odd:1 answered without a port list"})");
    // Counts hosts, not objects: a refused connection and an answer of the wrong shape both count.
    EXPECT_EQ(report.failedHosts, 2u);
    EXPECT_EQ(report.failures, (std::vector<std::string>{
                                   "Connection refused",
                                   "the serial service at odd:1 answered without a port list"}));
}

// Whatever bytes a host put into its texts, every line stays one JSON value.
TEST(PortJsonLines, BytesThatAreNoUtf8StayOneLine) {
    PortJsonSources sources = fakeSources();
    sources.host = [](const std::string&) -> HostInfoOutcome {
        // 0xff can't occur in UTF-8, and 0xc3 opens a two-byte sequence that is cut short here.
        return {ordered_json::array({{{"name", "/dev/x\xff\n"}, {"description", "\xc3"}}}), {}};
    };
    const PortJsonReport report = portJsonLines({"h"}, sources);
    const auto objects = parsedLines(report.lines);
    ASSERT_EQ(objects.size(), 1u);
    // The bad byte comes back as U+FFFD (EF BF BD), while the newline survives the round trip
    // because JSON text carries it escaped.
    EXPECT_EQ(objects[0]["port"], "/dev/x\xef\xbf\xbd\n@h");
}

}  // namespace
}  // namespace tav

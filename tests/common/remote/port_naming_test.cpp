// Port names: numbers inside names, alias resolution against an injected
// port list (local and remote), the serial-number lookups and portMetadata.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "serialport/port.h"
#include "serialport/port_naming.h"
#include "serialport/port_number.h"

namespace tav::test {
namespace {

using nlohmann::ordered_json;

// Checks how a port name is taken apart and matched: first the number parser that reads indexes
// and vid/pid filters, then aliases, listings, serial-number lookups and metadata, and last the
// split into name and host. FakePortSource stands in for the real listings, so the naming
// functions run on fixed data and the number of listings they ask for can be counted.
// NamingFixture fills it anew before each test with one local list and several hosts. The closing
// test goes through the Port constructor itself, to show that a bad number reaches the caller as
// an exception.
TEST(PortNumber, ReadsPythonStyleIntegerText) {
    // Accepted are surrounding white space, one sign directly before the digits, the prefixes 0x,
    // 0o and 0b in either case, and single underscores between digits or right after a prefix. So
    // 0b_1_0 is 2, while 1__0 and 1_ are refused. A leading zero is allowed only if the digits are
    // all zero: 00 reads as 0, but 01 is no number. Values too large are clamped to the int64
    // limits and not refused.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"-1", -1},
        {"+12", 12},
        {" 3 ", 3},
        {"\t42\n", 42},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0o17", 15},
        {"0O17", 15},
        {"0b101", 5},
        {"0B11", 3},
        {"-0x10", -16},
        {"1_000", 1000},
        {"0x_ff", 255},
        {"0b_1_0", 2},
        {"00", 0},
        {"0_0", 0},
        {"0x10c4ea60", 0x10c4ea60},
        {"99999999999999999999999", INT64_MAX},  // a number no list can match
        {"-99999999999999999999999", INT64_MIN},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"01", std::nullopt},
        {"0x", std::nullopt},
        {"0b2", std::nullopt},
        {"0o8", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"0x_", std::nullopt},
        {"- 5", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"--1", std::nullopt},
        {"0x1g", std::nullopt},
        {"1 2", std::nullopt},
        {"#1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePortNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// The serial number is taken as JSON because the lists need all three forms: text, a number, and
// null for a device that has none.
ordered_json usbEntry(int vid, int pid, ordered_json uuid, const std::string& name) {
    return ordered_json{{"vid", vid},
                        {"pid", pid},
                        {"uuid", std::move(uuid)},
                        {"name", name},
                        {"description", "USB UART"}};
}

// Port lists as a test wants them; counts how often each was asked for.
class FakePortSource final : public PortSource {
  public:
    PortList local;
    // A host mapped to none and a host not in the map look the same to the caller; both mean that
    // no answer came.
    std::map<std::string, std::optional<ordered_json>> hosts;
    int localAsks = 0;
    int hostAsks = 0;

    PortList localPorts() override {
        ++localAsks;
        return local;
    }
    std::optional<ordered_json> hostPorts(const std::string& host) override {
        ++hostAsks;
        const auto found = hosts.find(host);
        return found == hosts.end() ? std::nullopt : found->second;
    }
};

// The filter value is vid * 65536 + pid: 4292 * 65536 + 60000 = 281340512, the decimal form used
// in the alias table below.
constexpr int64_t kCp2102 = 0x10C4EA60;  // vid 0x10C4, pid 0xEA60

struct NamingFixture : ::testing::Test {
    FakePortSource source;
    void SetUp() override {
        // The order matters: COM2, COM10 and COM3 share vid and pid but are listed neither by
        // number nor by character code, so a test can tell sorted results from listed ones. AbC
        // and abc differ only in case and must match as one serial number.
        source.local = {
            usbEntry(0x10C4, 0xEA60, "AbC", "COM2"),
            usbEntry(0x10C4, 0xEA60, "0001", "COM10"),
            usbEntry(0x0403, 0x6001, nullptr, "COM4"),  // USB without a serial number
            ordered_json{
                {"vid", 0}, {"pid", 0}, {"uuid", "-"}, {"name", "COM1"}, {"description", ""}},
            usbEntry(0x10C4, 0xEA60, "abc", "COM3"),
        };
        // Entries that a host may send without the usual fields, or that are not objects at all,
        // must be passed over by the filters without an error.
        source.hosts["pi:8765"] = ordered_json::array({
            usbEntry(0x10C4, 0xEA60, 2748, "/dev/ttyUSB1"),  // serial number sent as a number
            usbEntry(0x10C4, 0xEA60, "x9", "/dev/ttyUSB0"),
            ordered_json{{"name", "/dev/ttyS0"}, {"extra", true}},  // no vid/pid at all
            "not an entry",
        });
        source.hosts["noinfo:1"] = std::nullopt;
        // An answer that is an object where a list is expected; it must count as no ports.
        source.hosts["oddinfo:1"] = ordered_json{{"name", "x"}};
    }
    std::optional<std::string> resolve(const std::string& alias,
                                       const std::optional<std::string>& host = std::nullopt) {
        return portNameFromAlias(alias, host, source);
    }
};

TEST_F(NamingFixture, AliasesResolveAgainstTheLocalList) {
    // An alias filters the list, sorts the matching names and then applies the index, 0 if none is
    // given. A negative index counts from the end: with three matches, -1 becomes 2 and gives
    // COM3, -3 becomes 0 and gives COM10, and -4 falls before the start and gives none. A name
    // without a known prefix is returned without its index, whether or not the list holds it.
    const struct {
        const char* alias;
        std::optional<std::string> name;
    } cases[] = {
        {"COM3", "COM3"},
        {"COM3#1", "COM3"},  // a plain name's index is dropped
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"VIDPID:0x10c4ea60", "VIDPID:0x10c4ea60"},  // prefixes are lower case only
        {"UUID:abc", "UUID:abc"},
        // COM10 < COM2 < COM3 by character codes.
        {"vidpid:0x10c4ea60", "COM10"},
        {"vidpid:0x10c4ea60#0", "COM10"},
        {"vidpid:0x10c4ea60#1", "COM2"},
        {"vidpid:0x10c4ea60#2", "COM3"},
        {"vidpid:0x10c4ea60#3", std::nullopt},  // index equal to the number of matches
        {"vidpid:0x10c4ea60#-1", "COM3"},
        {"vidpid:0x10c4ea60#-3", "COM10"},
        {"vidpid:0x10c4ea60#-4", std::nullopt},
        {"vidpid:281340512", "COM10"},  // the same filter in decimal
        {"vidpid:0x1_0c4_ea60#0b1", "COM2"},
        {"vidpid:0x04036001", "COM4"},
        {"vidpid:0", "COM1"},  // a port without USB identity has vid 0 and pid 0
        {"vidpid:0x12345678", std::nullopt},
        {"vidpid:99999999999999999999", std::nullopt},
        {"uuid:abc", "COM2"},  // abc and AbC match; COM2 < COM3
        {"uuid:ABC#1", "COM3"},
        {"uuid:0xABC", "COM2"},
        {"uuid:0XAbC#-1", "COM3"},
        {"uuid:ab", std::nullopt},  // whole text, not a prefix
        {"uuid:1", std::nullopt},   // "0001" is text: no numeric reading
        {"uuid:0001", "COM10"},
        {"uuid:-", "COM1"},
        {"uuid:", std::nullopt},
        {"uuid:abc#5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve(c.alias), c.name) << c.alias;
    }
}

TEST_F(NamingFixture, AliasesResolveAgainstAHostsList) {
    // A serial number sent as a number is compared by its hex digits, so abc finds 2748 while the
    // text 2748 does not. Plain names skip the list here too: ttyS0 comes back although the host's
    // entry is called /dev/ttyS0.
    const struct {
        const char* alias;
        const char* host;
        std::optional<std::string> name;
    } cases[] = {
        {"uuid:ABC", "pi:8765", "/dev/ttyUSB1"},  // the number 2748 is 0xabc
        {"uuid:0xabc", "pi:8765", "/dev/ttyUSB1"},
        {"uuid:2748", "pi:8765", std::nullopt},
        {"vidpid:0x10c4ea60", "pi:8765", "/dev/ttyUSB0"},
        {"vidpid:0x10c4ea60#1", "pi:8765", "/dev/ttyUSB1"},
        {"vidpid:0x10c4ea60#2", "pi:8765", std::nullopt},  // the entry without vid/pid never passes
        {"uuid:abc", "noinfo:1", std::nullopt},            // no answer: no ports
        {"vidpid:0", "oddinfo:1", std::nullopt},
        {"ttyS0#3", "pi:8765", "ttyS0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve(c.alias, std::string(c.host)), c.name) << c.alias << "@" << c.host;
    }
}

TEST_F(NamingFixture, ANonNumberInANameIsAnInvalidArgument) {
    // The index must be a number even where it would be dropped, as in COM3#x, and an empty one is
    // refused as well. In VIDPID:1#2#3 the upper-case prefix makes a plain name, yet the index
    // part still has to parse.
    for (const char* alias : {"COM3#x", "COM3#", "vidpid:xyz", "vidpid:", "vidpid:0x10c4ea60#one",
                              "uuid:abc#1.5", "VIDPID:1#2#3"}) {
        EXPECT_THROW(resolve(alias), std::invalid_argument) << alias;
    }
    // The check in the handler runs only if resolve throws, which the loop above has already
    // required for this same alias.
    try {
        resolve("vidpid:xyz");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid number 'xyz' in port name 'vidpid:xyz'");
    }
    EXPECT_EQ(source.localAsks, 0);  // it fails before any listing
}

TEST_F(NamingFixture, EveryLookupListsAfresh) {
    resolve("uuid:abc");
    resolve("uuid:abc");
    resolve("uuid:x9", std::string("pi:8765"));
    // The repeated alias costs two local listings, and the lookup on the host adds none to them.
    EXPECT_EQ(source.localAsks, 2);
    EXPECT_EQ(source.hostAsks, 1);
}

TEST_F(NamingFixture, PortListFiltersByVidPidAndKeepsHostEntriesAsSent) {
    PortList all = portList(std::nullopt, std::nullopt, source);
    EXPECT_EQ(all, source.local);
    std::vector<std::string> names;
    // Dereferencing entryName is fine for this list, as each local entry has a name; the host's
    // list holds one that is not even an object.
    for (const auto& entry : portList(std::nullopt, kCp2102, source))
        names.push_back(*entryName(entry));
    EXPECT_EQ(names, (std::vector<std::string>{"COM2", "COM10", "COM3"}));  // enumeration order
    const PortList remote = portList(std::string("pi:8765"), std::nullopt, source);
    ASSERT_EQ(remote.size(), 4u);
    EXPECT_EQ(remote[2], (ordered_json{{"name", "/dev/ttyS0"}, {"extra", true}}));
    EXPECT_EQ(remote[3], "not an entry");
    // Only the two entries with vid and pid pass the filter; the unfiltered call above returns all
    // four.
    EXPECT_EQ(portList(std::string("pi:8765"), kCp2102, source).size(), 2u);
    EXPECT_TRUE(portList(std::string("noinfo:1"), std::nullopt, source).empty());
    EXPECT_TRUE(portList(std::string("oddinfo:1"), std::nullopt, source).empty());
}

TEST_F(NamingFixture, SerialNumberLookups) {
    // Unlike the aliases, these lookups return every match, and the single-port form takes the
    // first of them.
    EXPECT_EQ(portListByUUID("abc", std::nullopt, source),
              (std::vector<std::string>{"COM2", "COM3"}));
    EXPECT_EQ(portListByUUID("0xABC", std::nullopt, source),
              (std::vector<std::string>{"COM2", "COM3"}));
    // A null serial number must not be turned into a text that a search could hit.
    EXPECT_TRUE(portListByUUID("None", std::nullopt, source).empty());  // COM4 has no serial number
    EXPECT_TRUE(portListByUUID("", std::nullopt, source).empty());
    EXPECT_EQ(portByUUID("abc", std::nullopt, source), "COM2");
    // Only the prefix is cut off; the rest is compared as text, so the zeros of 0001 count and the
    // value is not read as 1.
    EXPECT_EQ(portByUUID("0x0001", std::nullopt, source), "COM10");
    EXPECT_EQ(portByUUID("0X0001", std::nullopt, source), "COM10");
    EXPECT_EQ(portByUUID("zzz", std::nullopt, source), std::nullopt);
    EXPECT_EQ(portByUUID("ABC", std::string("pi:8765"), source), "/dev/ttyUSB1");
    EXPECT_EQ(_portNameByUUID("0xabc", std::nullopt, source), "COM2");
    EXPECT_EQ(_portNameByUUID("0xdead", std::nullopt, source), std::nullopt);
    // Without the 0x prefix the argument is handed back as a port name, even though the list has
    // no COM7.
    EXPECT_EQ(_portNameByUUID("COM7", std::nullopt, source), "COM7");  // not a serial number
}

TEST_F(NamingFixture, PortMetadataFindsTheEntryOfAFullName) {
    LogCapture log(log::ERROR);
    EXPECT_EQ(portMetadata("COM4", source), source.local[2]);
    // The alias is resolved first and the entry then looked up by the resulting name: abc matches
    // COM2 and COM3, index 1 is COM3, and that is the fifth local entry.
    EXPECT_EQ(portMetadata("uuid:abc#1", source), source.local[4]);
    EXPECT_EQ(portMetadata("uuid:x9@pi:8765", source), (*source.hosts["pi:8765"])[1]);
    EXPECT_EQ(portMetadata("/dev/ttyS0@pi:8765@ignored", source), (*source.hosts["pi:8765"])[2]);
    EXPECT_EQ(portMetadata("COM99", source), std::nullopt);
    EXPECT_EQ(portMetadata("uuid:none", source), std::nullopt);
    EXPECT_EQ(portMetadata("COM1@noinfo:1", source), std::nullopt);
    EXPECT_EQ(portMetadata("", source), std::nullopt);
    EXPECT_EQ(portMetadata(" \t", source), std::nullopt);
    // Checked before the bad number below, so it proves that unknown names, silent hosts and blank
    // names give none without an error line.
    EXPECT_EQ(log.text(), "");
    // Here the invalid number does not reach the caller: it is logged with the full name, host
    // included, and the result is none.
    EXPECT_EQ(portMetadata("vidpid:xyz@pi:8765", source), std::nullopt);
    EXPECT_EQ(log.text(),
              "ERROR Port.portMetadata exception for port:vidpid:xyz@pi:8765 Trace:invalid number "
              "'xyz' in port name 'vidpid:xyz'\n");
}

TEST(ResolvePortName, SplitsAtEveryAt) {
    // An empty source is enough, since these names carry no alias prefix and need no listing.
    FakePortSource none;
    using Split = std::pair<std::optional<std::string>, std::optional<std::string>>;
    EXPECT_EQ(resolvePortName("COM3", none), (Split{"COM3", std::nullopt}));
    // An empty host and no host are different results: the @ alone makes the name remote.
    EXPECT_EQ(resolvePortName("COM3@", none), (Split{"COM3", ""}));  // remote, empty host
    EXPECT_EQ(resolvePortName("ttyUSB0@10.0.0.2:8765", none), (Split{"ttyUSB0", "10.0.0.2:8765"}));
    // Only the first two pieces are used; whatever follows a second @ is dropped.
    EXPECT_EQ(resolvePortName("a@b@c", none), (Split{"a", "b"}));
    // A scheme's colon and slashes stay in the host part.
    EXPECT_EQ(resolvePortName("/dev/ttyUSB0@wss://gw.lan:8765", none),
              (Split{"/dev/ttyUSB0", "wss://gw.lan:8765"}));
    EXPECT_EQ(resolvePortName("COM3@ws://[::1]:80", none), (Split{"COM3", "ws://[::1]:80"}));
    EXPECT_EQ(resolvePortName("@h", none), (Split{"", "h"}));
}

// Port construction goes through the same resolution; a bad number must be
// catchable as std::invalid_argument by whoever builds the port.
TEST(PortConstruction, BadNumberInTheNameThrowsInvalidArgument) {
    for (const char* name : {"vidpid:xyz", "COM3#x", "/dev/ttyUSB0#1x@127.0.0.1:1"}) {
        EXPECT_THROW(Port port(name), std::invalid_argument) << name;
    }
    // Building a port for a device that does not exist must not throw; the valid index is dropped
    // as for any plain name, and without an @ there is no host.
    Port plain("/dev/nonexistent#2");
    EXPECT_EQ(plain.devName(), "/dev/nonexistent");
    EXPECT_EQ(plain.host(), std::nullopt);
}

}  // namespace
}  // namespace tav::test

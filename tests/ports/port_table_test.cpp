#include <gtest/gtest.h>

#include <string>

#include "port_table.h"
#include "ws_test_server.h"

namespace tav {
namespace {

using nlohmann::ordered_json;

TEST(PortTable, EmptyListPrintsTheHeaderOnly) {
    EXPECT_EQ(formatPortTable({}), "UUID  VID  PID  NAME  DESCRIPTION\n");
}

TEST(PortTable, ColumnsFitTheWidestValue) {
    const PortList entries = {
        ordered_json{{"vid", 0x10C4},
                     {"pid", 0xEA60},
                     {"uuid", "0001A2B3"},
                     {"name", "/dev/ttyUSB0"},
                     {"description", "CP2102 USB to UART Bridge Controller"}},
        ordered_json{
            {"vid", 0}, {"pid", 0}, {"uuid", "-"}, {"name", "/dev/ttyS0"}, {"description", ""}},
        ordered_json{{"vid", 0x0403}, {"pid", 0x6001}, {"uuid", nullptr}, {"name", "COM4"}},
        // As a host may send them: a numeric serial number, keys missing.
        ordered_json{{"uuid", 2748}, {"name", "/dev/ttyACM0"}, {"extra", 1}},
        ordered_json{{"vid", "x"}},
        ordered_json("not an entry"),
    };
    EXPECT_EQ(formatPortTable(entries),
              "UUID      VID     PID     NAME          DESCRIPTION\n"
              "0001A2B3  0x10C4  0xEA60  /dev/ttyUSB0  CP2102 USB to UART Bridge Controller\n"
              "-         -       -       /dev/ttyS0    -\n"
              "None      0x0403  0x6001  COM4          -\n"
              "2748      -       -       /dev/ttyACM0  -\n"
              "-         -       -       -             -\n"
              "-         -       -       -             -\n");
}

struct DescriptionCase {
    const char* what;
    ordered_json description;  // null: the entry has no description
    std::string shown;
};

// The description is printed whole, as the last column, never with blanks
// at the line's end; what could break the line or steer the terminal, and
// bytes that are not UTF-8, become '?'.
TEST(PortTable, DescriptionColumn) {
    // Octal escapes where a byte is followed by a letter that a hex escape
    // would take in.
    const DescriptionCase cases[] = {
        {"friendly name", "Silicon Labs CP210x USB to UART Bridge",
         "Silicon Labs CP210x USB to UART Bridge"},
        {"absent", nullptr, "-"},
        {"empty", "", "-"},
        {"blanks only", " \t ", "-"},
        {"not a text", 5, "-"},
        {"blanks around it", "  CP2102\t ", "CP2102"},
        {"German", "Serielles USB-Gerät", "Serielles USB-Gerät"},
        {"Cyrillic", "Последовательный порт", "Последовательный порт"},
        {"Japanese", "シリアルポート", "シリアルポート"},
        {"outside the BMP", "Port \U0001F50C", "Port \U0001F50C"},
        {"line break and escape sequence", "a\r\nb\x1b[2J\x7f", "a??b?[2J?"},
        {"C1 control and right-to-left override", "a\302\205b\u202Ec", "a?b?c"},
        {"bytes that are not UTF-8", "a\377\376b", "a??b"},
        {"cut sequence at the end", "Ger\xc3", "Ger?"},
        {"overlong slash", "a\300\257b", "a??b"},
        {"surrogate", "a\355\240\200b", "a???b"},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        ordered_json entry = {{"vid", 0x10C4}, {"pid", 0xEA60}, {"uuid", "0001"}, {"name", "COM3"}};
        if (!c.description.is_null())
            entry["description"] = c.description;
        EXPECT_EQ(formatPortTable({entry}),
                  "UUID  VID     PID     NAME  DESCRIPTION\n"
                  "0001  0x10C4  0xEA60  COM3  " +
                      c.shown + "\n");
    }
}

// Columns are padded by what a terminal shows, not by bytes: a Cyrillic
// letter takes one column (two bytes), a CJK character two (three bytes), a
// combining accent none; so the descriptions below line up on screen.
TEST(PortTable, NonAsciiNamesArePaddedByTheirColumnsOnScreen) {
    const char* const names[] = {"COM3", "Порт7", "端口", "Cafe\u0301", "Ｃ1"};
    PortList entries;
    for (const char* name : names)
        entries.push_back(ordered_json{{"uuid", "-"}, {"name", name}, {"description", "x"}});
    EXPECT_EQ(formatPortTable(entries),
              "UUID  VID  PID  NAME   DESCRIPTION\n"
              "-     -    -    COM3   x\n"
              "-     -    -    Порт7  x\n"
              "-     -    -    端口   x\n"
              "-     -    -    Cafe\u0301   x\n"
              "-     -    -    Ｃ1    x\n");
}

// The table of one host says why a host gave no list, the way --json does.
TEST(PortTable, AHostWithoutAListIsReportedWithItsReason) {
    const ordered_json pts = {{"vid", 0}, {"pid", 0}, {"uuid", "-"}, {"name", "/dev/pts/7"}};
    const PortJsonSources sources{
        [&] { return PortList{pts}; },
        [&](const std::string& host) -> HostInfoOutcome {
            if (host == "up:1")
                return {ordered_json::array({pts}), {}};
            if (host == "odd:1")
                return {ordered_json::object(), {}};
            return {std::nullopt, "cannot reach the serial service at down:1: Connection refused"};
        }};
    const std::string header = "UUID  VID  PID  NAME        DESCRIPTION\n";
    const std::string listed = header + "-     -    -    /dev/pts/7  -\n";
    struct Case {
        std::optional<std::string> host;
        std::string table;
        std::string error;
    };
    const Case cases[] = {
        {std::nullopt, listed, ""},
        {"up:1", listed, ""},
        {"down:1", "UUID  VID  PID  NAME  DESCRIPTION\n",
         "cannot reach the serial service at down:1: Connection refused"},
        {"odd:1", "UUID  VID  PID  NAME  DESCRIPTION\n",
         "the serial service at odd:1 answered without a port list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.value_or("this machine"));
        const PortTableReport report = portTableReport(c.host, sources);
        EXPECT_EQ(report.table, c.table);
        EXPECT_EQ(report.error, c.error);
    }
}

}  // namespace
}  // namespace tav

namespace tav::test {
namespace {

std::string nested(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

const std::string kHeader = "UUID  VID  PID  NAME  DESCRIPTION\n";

struct HostListCase {
    const char* name;
    std::string answer;  // the host's answer to the info request
    std::string table;
};

// Whatever a host answers, tav_ports prints a table: the entries it can
// read, "-" for what it cannot, and nothing for an answer it refuses.
TEST(PortTable, HostileHostsGiveATableNeverACrash) {
    const HostListCase cases[] = {
        {"info_not_a_list", R"({"info": 5})", kHeader},
        {"info_an_object", R"({"info": {"name": "/dev/ttyUSB0"}})", kHeader},
        {"entries_not_objects", R"({"info": [1, "x", null, []]})",
         kHeader + "-     -    -    -     -\n-     -    -    -     -\n"
                   "-     -    -    -     -\n-     -    -    -     -\n"},
        {"fields_of_other_types",
         R"({"info": [{"name": 5, "vid": "x", "pid": 1.5, "uuid": [1], "description": {}}]})",
         kHeader + "[1]   -    -    -     -\n"},
        // A host's description may hold anything JSON can carry.
        {"description_with_escapes",
         R"({"info": [{"name": "COM5", "description": "Gerät\u001b[31m\n\u0000"}]})",
         "UUID  VID  PID  NAME  DESCRIPTION\n-     -    -    COM5  Gerät?[31m??\n"},
        // Answer, list, entry and 61 more levels: 64 in all, the limit.
        {"depth_at_limit", R"({"info": [{"name": "/dev/ttyUSB0", "x": )" + nested(61) + "}]}",
         "UUID  VID  PID  NAME          DESCRIPTION\n-     -    -    /dev/ttyUSB0  -\n"},
        {"depth_beyond_limit", R"({"info": [{"name": "/dev/ttyUSB0", "x": )" + nested(62) + "}]}",
         kHeader},
        {"depth_of_a_400_KB_answer", R"({"info": )" + nested(200000) + "}", kHeader},
        {"over_a_MiB", R"({"info": [], "x": ")" + std::string(1 << 20, 'a') + "\"}", kHeader},
    };
    for (const HostListCase& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server([&](const std::string&, int) { return Reply{{Send{c.answer}}}; });
        EXPECT_EQ(formatPortTable(portList(server.host())), c.table);
        EXPECT_EQ(server.received().size(), 1u);
    }
}

}  // namespace
}  // namespace tav::test

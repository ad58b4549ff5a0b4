#include <gtest/gtest.h>

#include "port_table.h"

namespace tav {
namespace {

using nlohmann::ordered_json;

TEST(PortTable, EmptyListPrintsTheHeaderOnly) {
    EXPECT_EQ(formatPortTable({}), "UUID  VID  PID  NAME\n");
}

TEST(PortTable, ColumnsFitTheWidestValue) {
    const PortList entries = {
        ordered_json{{"vid", 0x10C4},
                     {"pid", 0xEA60},
                     {"uuid", "0001A2B3"},
                     {"name", "/dev/ttyUSB0"},
                     {"description", "CP2102"}},
        ordered_json{
            {"vid", 0}, {"pid", 0}, {"uuid", "-"}, {"name", "/dev/ttyS0"}, {"description", ""}},
        ordered_json{{"vid", 0x0403}, {"pid", 0x6001}, {"uuid", nullptr}, {"name", "COM4"}},
        // As a host may send them: a numeric serial number, keys missing.
        ordered_json{{"uuid", 2748}, {"name", "/dev/ttyACM0"}, {"extra", 1}},
        ordered_json{{"vid", "x"}},
        ordered_json("not an entry"),
    };
    EXPECT_EQ(formatPortTable(entries),
              "UUID      VID     PID     NAME\n"
              "0001A2B3  0x10C4  0xEA60  /dev/ttyUSB0\n"
              "-         0x0000  0x0000  /dev/ttyS0\n"
              "None      0x0403  0x6001  COM4\n"
              "2748      -       -       /dev/ttyACM0\n"
              "-         -       -       -\n"
              "-         -       -       -\n");
}

}  // namespace
}  // namespace tav

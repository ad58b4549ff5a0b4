/*
 * Runs the uart command against a simulated adapter: the speed command goes out at the old line
 * speed, a soft reset follows, and the port is opened again at the new speed. The failing runs
 * stop during the first connection, so their console never reaches a "Close port" line.
 */
#include <gtest/gtest.h>

#include "ble.h"
#include "flow_fixture.h"

namespace tav::test {
namespace {

using UartFlowTest = FlowTest;

TEST_F(UartFlowTest, SetsTheSpeedResetsAndReopensAtIt) {
    ASSERT_EQ(run({"uart", "921600", "-d", "sim"}), 0) << logged.str();
    EXPECT_EQ(console.str(), stepLine("Openning port") + stepLine("Close port") +
                                 stepLine("Openning port") + "Uart ok\n" + stepLine("Close port"));
    // The speed command carries CRC 0x6E7C, then 921600 little-endian.
    const auto& commands = adapter->commands();
    ASSERT_GE(commands.size(), 3U);
    EXPECT_EQ(commands[1].opcode, BleClass::OPCODE_VENDOR_UART);
    // 921600 is 0x000E1000, so its low byte comes first as 00 10 0E 00.
    EXPECT_EQ(commands[1].parameters, (Bytes{0x7C, 0x6E, 0x00, 0x10, 0x0E, 0x00}));
    EXPECT_EQ(commands[2].opcode, BleClass::OPCODE_VENDOR_SOFT_RESET);
    EXPECT_EQ(commands.size(), 3U);  // the second connection exchanges nothing
    // The speeds in the order the port was opened: the default first, then the requested one.
    EXPECT_EQ(portSpeeds, (std::vector<int>{115200, 921600}));
    EXPECT_EQ(adapter->lineSpeed(), 921600);
}

TEST_F(UartFlowTest, RefusedSpeedCommandFails) {
    config.faults.push_back({sim::Fault::VendorStatus, BleClass::OPCODE_VENDOR_UART, -1});
    EXPECT_EQ(run({"uart", "9600", "-d", "sim"}), -1);
    EXPECT_EQ(console.str(), stepLine("Openning port") + "UART fail\n");
}

TEST_F(UartFlowTest, GenericAdapterFails) {
    config.probeText = "00000000000000000000000000000000";
    EXPECT_EQ(run({"uart", "9600", "-d", "sim"}), -1);
    EXPECT_EQ(console.str(), stepLine("Openning port") + "\t\tGeneric Ble adapter\n");
}

}  // namespace
}  // namespace tav::test

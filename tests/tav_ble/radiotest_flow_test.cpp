/*
 * Runs the radiotest command in-process against a simulated adapter on a virtual clock and checks
 * what reaches the adapter, the console and the log. A run first talks over the BLE link, which
 * sends the vendor radio command; in MODEM mode it goes on to the Serial API link, where received
 * packets are printed until an interrupt. Two plain tests call the frame printer and the integer
 * encoder directly, with no adapter.
 */
#include <gtest/gtest.h>

#include "ble.h"
#include "flow_fixture.h"
#include "radiotest_notification.h"
#include "serial_api_bridge.h"

namespace tav::test {
namespace {

const std::string kPacketHex = " 0B 0F 0E 11 22 33 44 55 0F 77 88 99 AA BB CC DD EE";

// `count` is the running total shown in the last line, not a number of blocks: three packets print
// as the blocks for 1, 2 and 3 one after another.
std::string notificationLines(int count) {
    return "Radio channelHoppingChannelIndex: 0x0\nRadio rssi: 196\n" + kPacketHex +
           "\nRadio rx ok: " + std::to_string(count) + "\n\n";
}

class RadiotestFlowTest : public FlowTest {
  protected:
    // Ends the reception loop once `count` packets have been printed, as
    // one Ctrl-C would.
    void interruptAfterPackets(int count) {
        // Kept in a member because the lambda below captures only `this` and runs later, when the
        // parameter is gone.
        interruptCount = count;
        clockWatch = [this] {
            // The newline is part of the search text, so waiting for 1 is not satisfied by a line
            // that ends in 10.
            if (!signalled && console.str().find("Radio rx ok: " + std::to_string(interruptCount) +
                                                 "\n") != std::string::npos) {
                // Set before the signal is raised, so later sleeps do not raise it again.
                signalled = true;
                interruption.raise(SIGINT);
            }
        };
    }
    int runWithSerialApi(std::vector<std::string> args, sim::SerialApiAdapterOptions options = {},
                         sim::SerialApiFaults faults = {}) {
        // The simulator is built from `config` here, so a test must fill in `config` before this
        // call. Each call starts with a new adapter and an empty command log.
        adapter = std::make_unique<sim::AdapterSimulator>(config);
        adapter->setSerialApiFactory(sim::makeSerialApiFactory(options, faults));
        clock.onSleep = [this] {
            // Empty unless interruptAfterPackets ran first, and calling an empty std::function
            // throws.
            if (clockWatch)
                clockWatch();
        };
        return run(std::move(args));
    }

    int interruptCount = 0;
    bool signalled = false;
    std::function<void()> clockWatch;
};

TEST_F(RadiotestFlowTest, PacketStreamHoldsThePortForTheDurationAndAHalf) {
    const double start = clock.now();
    ASSERT_EQ(runWithSerialApi({"radiotest", "-d", "sim"}), 0) << logged.str();
    EXPECT_EQ(console.str(), stepLine("Openning port") + stepLine("Close port") +
                                 stepLine("Openning port") + stepLine("Close port"));
    // Vendor parameters: CRC, mode 4, profile 249, channel 11, power 180, 1000 ms.
    const auto& commands = adapter->commands();
    const auto radio = std::find_if(commands.begin(), commands.end(), [](const auto& c) {
        return c.opcode == BleClass::OPCODE_VENDOR_RAIL_MODEM;
    });
    ASSERT_NE(radio, commands.end());
    // The duration is sent most significant byte first: 1000 is 0x000003E8, hence 00 00 03 E8.
    EXPECT_EQ(radio->parameters,
              (Bytes{0xEF, 0xA7, 0x04, 0xF9, 0x0B, 0xB4, 0x00, 0x00, 0x03, 0xE8}));
    // The default 1000 ms times one and a half, measured on the virtual clock.
    EXPECT_GE(clock.now() - start, 1.5);
    EXPECT_EQ(portNames.size(), 2U);  // the BLE link, then the Serial API link on the same device
}

TEST_F(RadiotestFlowTest, ModesAndProfilesTravelAsTheirCodes) {
    const std::vector<std::tuple<std::string, std::string, uint8_t, uint8_t>> cases = {
        {"CARRIER", "ZIGBEE", 1, 245},
        {"PN9", "BLE_1MBPS", 2, 253},
        {"B10", "2P4GHZ_COEX", 3, 247}};
    for (const auto& [mode, freq, mode_code, freq_code] : cases) {
        console.str("");
        ASSERT_EQ(runWithSerialApi({"radiotest", "-d", "sim", "-m", mode, "-fr", freq, "-c", "0",
                                    "-p", "255", "-t", "5000"}),
                  0);
        // Stops here if no radio test was recorded, since the lines below dereference it.
        ASSERT_TRUE(adapter->radioTest());
        EXPECT_EQ(adapter->radioTest()->mode, mode_code);
        EXPECT_EQ(adapter->radioTest()->region, freq_code);
        EXPECT_EQ(adapter->radioTest()->channel, 0);
        EXPECT_EQ(adapter->radioTest()->power, 255);
        EXPECT_EQ(adapter->radioTest()->durationMs, 5000U);
    }
}

TEST_F(RadiotestFlowTest, ModemModePrintsEveryPacketUntilInterrupted) {
    interruptAfterPackets(3);
    sim::SerialApiAdapterOptions options;
    options.notificationInterval = 0.2;
    ASSERT_EQ(runWithSerialApi({"radiotest", "-d", "sim", "-m", "MODEM"}, options), 0)
        << logged.str();
    // Exact equality also proves that no fourth packet is printed after the signal and that the
    // port is still closed.
    EXPECT_EQ(console.str(), stepLine("Openning port") + stepLine("Close port") +
                                 stepLine("Openning port") + notificationLines(1) +
                                 notificationLines(2) + notificationLines(3) +
                                 stepLine("Close port"));
}

TEST_F(RadiotestFlowTest, UnacknowledgedModemRequestFails) {
    sim::SerialApiFaults faults;
    faults.ack = sim::AckFault::Nak;
    faults.ackTimes = 10;
    EXPECT_EQ(runWithSerialApi({"radiotest", "-d", "sim", "-m", "MODEM"}, {}, faults), -1);
    EXPECT_NE(logged.str().find("CRITICAL Failed to send string over radio\n"), std::string::npos)
        << logged.str();
}

TEST_F(RadiotestFlowTest, RefusedRadioTestCommandPrintsNothingAndLogsWhy) {
    config.faults.push_back({sim::Fault::VendorStatus, BleClass::OPCODE_VENDOR_RAIL_MODEM, -1});
    EXPECT_EQ(runWithSerialApi({"radiotest", "-d", "sim"}), -1);
    // No "Close port" line follows, because the run ends at the refusal.
    EXPECT_EQ(console.str(), stepLine("Openning port"));
    EXPECT_EQ(logged.str(),
              "ERROR the adapter did not accept the radio test (mode PKG, profile 2P4GHZ, channel "
              "11, power 180)\n");
}

TEST(RailTestNotification, PrintsAndClassifiesFrames) {
    struct Case {
        std::vector<int> frame;
        std::optional<bool> result;
        std::string printed;
    };
    // The result has three values: true for a printed radio frame, false for an unknown function,
    // nullopt for a frame that ends too early. Fields are printed as they are read, so a frame
    // that stops after the index still leaves the index line on the console. The index is not
    // zero-padded (0x5), the packet bytes are (01 02).
    const Case cases[] = {
        // status, LEN, type, function 0x2A, payload 00 05 C4 01 02
        {{0, 8, 0, 0x2A, 0x00, 0x05, 0xC4, 0x01, 0x02},
         true,
         "Radio channelHoppingChannelIndex: 0x5\nRadio rssi: 196\n 01 02\n"},
        {{0, 6, 0, 0x2A, 0x00, 0x1F, 0xFF},
         true,
         "Radio channelHoppingChannelIndex: 0x1F\nRadio rssi: 255\n\n"},
        {{0, 4, 0, 0x13, 0x01}, false, "Unknown notification\n"},
        {{0, 3, 0}, std::nullopt, ""},
        {{0, 5, 0, 0x2A, 0x00, 0x05}, std::nullopt, "Radio channelHoppingChannelIndex: 0x5\n"},
        {{0, 4, 0, 0x2A, 0x00}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        setConsoleStreamForTesting(&out);
        EXPECT_EQ(RailTestFuncPrintNotification(c.frame), c.result);
        // Detached before `out` goes out of scope, or the console would keep a dangling pointer.
        // The check above is an EXPECT so that this line is still reached when it fails.
        setConsoleStreamForTesting(nullptr);
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST(RailTestNotification, RequestAddressBytesMostSignificantFirst) {
    EXPECT_EQ(intToBytearrayMsbLsb(0xABCD00, 3), (Bytes{0xAB, 0xCD, 0x00}));
    // The second argument is the width in bytes: 17 is padded to 00 11. Without it the width is
    // four.
    EXPECT_EQ(intToBytearrayMsbLsb(17, 2), (Bytes{0x00, 0x11}));
    EXPECT_EQ(intToBytearrayMsbLsb(0x01020304), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

}  // namespace
}  // namespace tav::test

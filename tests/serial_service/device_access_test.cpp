// Which devices the service offers and hands out, against a port list the
// test controls and pseudo-terminals as the devices.
#include "device_access.h"

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "virtual_clock.h"

namespace tav::service {
namespace {

PortEntry usbEntry(const std::string& name) {
    return PortEntry{{"vid", 0x10C4},
                     {"pid", 0xEA60},
                     {"uuid", "0001"},
                     {"name", name},
                     {"description", "USB UART"}};
}

class CountingPortSource final : public PortSource {
  public:
    PortList local;
    int asks = 0;

    PortList localPorts() override {
        ++asks;
        return local;
    }
    std::optional<nlohmann::ordered_json> hostPorts(const std::string&) override {
        return std::nullopt;
    }
};

std::vector<std::string> names(const PortList& list) {
    std::vector<std::string> out;
    for (const PortEntry& entry : list)
        out.push_back(entryName(entry).value_or("?"));
    return out;
}

struct DeviceAccessFixture : ::testing::Test {
    test::PtyPair adapter;
    test::PtyPair pluggedLater;
    CountingPortSource source;
    test::VirtualClock clock;
    DeviceAccess access{{}, source, clock};

    void SetUp() override { source.local = {usbEntry(adapter.slavePath())}; }
};

// A client asking for the list without pause costs one scan per lifetime
// of the list, not one per request.
TEST_F(DeviceAccessFixture, InfoRequestsInAFloodShareOneScan) {
    for (int request = 0; request < 1000; ++request) {
        ASSERT_EQ(names(access.offeredPorts()), std::vector<std::string>{adapter.slavePath()});
        clock.advance(DeviceAccess::kOfferedListLifetime / 2000);
    }
    EXPECT_EQ(source.asks, 1);
    clock.advance(DeviceAccess::kOfferedListLifetime);
    access.offeredPorts();
    EXPECT_EQ(source.asks, 2);
}

TEST_F(DeviceAccessFixture, AnAdapterPluggedInIsListedOnceTheListHasAged) {
    access.offeredPorts();
    source.local.push_back(usbEntry(pluggedLater.slavePath()));
    EXPECT_EQ(access.offeredPorts().size(), 1u);
    clock.advance(DeviceAccess::kOfferedListLifetime);
    EXPECT_EQ(names(access.offeredPorts()),
              (std::vector<std::string>{adapter.slavePath(), pluggedLater.slavePath()}));
}

// Opening is decided on the system as it is now, whatever the last info
// answer listed: a device gone from the system is refused at once, and one
// just plugged in opens before any list has shown it.
TEST_F(DeviceAccessFixture, WhatMayBeOpenedIsNeverTakenFromTheReusedList) {
    access.offeredPorts();
    source.local = {usbEntry(pluggedLater.slavePath())};
    ASSERT_EQ(names(access.offeredPorts()), std::vector<std::string>{adapter.slavePath()});

    EXPECT_EQ(access.choose(adapter.slavePath()).refusal, "device not allowed");
    const DeviceAccess::Choice plugged = access.choose(pluggedLater.slavePath());
    EXPECT_TRUE(plugged.number.has_value());
    EXPECT_EQ(plugged.refusal, "");
}

}  // namespace
}  // namespace tav::service

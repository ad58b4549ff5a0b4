// Pacing over the real pseudo-terminal: an exchange cannot beat the wire.
#include <gtest/gtest.h>

#include <chrono>

#include "hex.h"
#include "pty_io.h"
#include "serialport/port.h"
#include "sim_process.h"

namespace tav::test {
namespace {

TEST(SimProgramPaced, AnExchangeTakesAtLeastItsWireTime) {
    SimProcess sim({"--pace", "--baud", "9600"});
    Port port(sim.devicePath(), 9600);
    ASSERT_TRUE(port.Open());
    const auto start = std::chrono::steady_clock::now();
    // Probe: 6 bytes in, 43 bytes out, 10 bit times each at 9600 baud.
    ASSERT_TRUE(port.Write(hex("01 00 FF 02 0F 1D")));
    EXPECT_EQ(readExactly(port, 43).size(), 43u);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 49 * 10.0 / 9600);
}

}  // namespace
}  // namespace tav::test

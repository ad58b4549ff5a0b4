// tav_ble_sim as a program: its pseudo-terminal, link, dump and ways to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "aux/exceptions.h"
#include "hex.h"
#include "pty_io.h"
#include "serialport/port.h"
#include "sim_process.h"

namespace tav::test {
namespace {

// Runs the simulator as a process of its own and exchanges raw packets with it, written as hex
// strings through a Port opened on its pseudo-terminal or on a link to it. Answers are compared
// byte for byte with what readExactly collects, which comes back short when a read times out. What
// the wire cannot show is checked in the JSON dump, so a test first ends the process with stop()
// or closeInputAndWait() and then calls dump().
const char* const kProbe = "01 00 FF 02 0F 1D";
// Command Complete for the probe: CRC 0x03B7, vendor status 0, the 32 characters.
const char* const kProbeAnswer =
    "04 0E 28 01 00 FF 00 B7 03 00 00 37 41 33 43 39 31 45 30 35 42 32 44 34 38 46 "
    "36 41 31 43 33 45 35 46 37 30 39 32 42 34 44 36 46";

TEST(SimProgram, AnswersTheProbeThroughItsDevice) {
    SimProcess sim;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(sim.devicePath().rfind("/dev/pts/", 0), 0u) << sim.devicePath();
    Port port(sim.devicePath());
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Write(hex(kProbe)));
    // 43 bytes are 3 of event header plus the 0x28 = 40 that the header announces: 8 fixed ones
    // and the 32 characters.
    EXPECT_EQ(readExactly(port, 43), hex(kProbeAnswer));
}

TEST(SimProgram, KeepsServingWhenTheDeviceIsClosedAndReopened) {
    SimProcess sim({"--probe-text", "ABC"});
    // Each pass has its own Port, destroyed before the next one opens the same path.
    for (int session = 0; session < 3; ++session) {
        Port port(sim.devicePath());
        ASSERT_TRUE(port.Open()) << session;
        ASSERT_TRUE(port.Write(hex(kProbe)));
        // Probe answer "ABC", CRC 0xC85A.
        EXPECT_EQ(readExactly(port, 14), hex("04 0E 0B 01 00 FF 00 5A C8 00 00 41 42 43"))
            << session;
    }
    EXPECT_TRUE(sim.running());
}

TEST(SimProgram, WritesItsDumpOnSigterm) {
    SimProcess sim;
    {
        Port port(sim.devicePath());
        ASSERT_TRUE(port.Open());
        // Flash write at 0x78000 of 01 02 03 04, UART 9600, soft reset.
        ASSERT_TRUE(port.Write(hex("01 02 FF 0A 82 8F 00 80 07 00 01 02 03 04")));
        // The answer repeats the command's opcode 02 FF, then carries status 0, the CRC C0 84 and
        // a two-byte vendor status of 0.
        EXPECT_EQ(readExactly(port, 11), hex("04 0E 08 01 02 FF 00 C0 84 00 00"));
        ASSERT_TRUE(port.Write(hex("01 06 FF 06 1E BE 80 25 00 00")));
        EXPECT_EQ(readExactly(port, 11), hex("04 0E 08 01 06 FF 00 C0 84 00 00"));
        ASSERT_TRUE(port.Write(hex("01 03 FF 02 0F 1D")));
        // The soft reset is answered under opcode 0x0C03, the standard HCI Reset, not under its
        // own 0xFF03, and with neither CRC nor vendor status: 7 bytes instead of 11.
        EXPECT_EQ(readExactly(port, 7), hex("04 0E 04 01 03 0C 00"));
    }
    EXPECT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    // The address goes over the wire low byte first: 00 80 07 00 is 0x78000, or 491520 in the
    // dump's decimal.
    EXPECT_EQ((*dump)["flash"],
              nlohmann::json::parse(R"([{"address": 491520, "data": "01020304"}])"));
    ASSERT_EQ((*dump)["commands"].size(), 3u);
    // The dump keeps the parameters as they were sent, with the two bytes ahead of the speed; 80
    // 25 00 00 is 0x2580 = 9600.
    EXPECT_EQ((*dump)["commands"][1]["parameters"], "1EBE80250000");
    EXPECT_EQ((*dump)["uart_speed"], 9600);
    // The board reports a window: the soft reset after a flash write installed
    // nothing, as only the trigger does.
    EXPECT_EQ((*dump)["board"]["sdk_version"], 0x02030003);
    EXPECT_EQ((*dump)["restarts"], 0);
}

TEST(SimProgram, LinkLivesAsLongAsTheSimulator) {
    // The process id keeps test processes running at the same time from sharing a link name.
    const std::string link = "/tmp/tav_sim_link_" + std::to_string(::getpid());
    {
        SimProcess sim({"--link", link});
        char target[256] = {};
        // readlink writes no terminating zero; the zeroed buffer and the byte held back supply it.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.devicePath());
        Port port(link);
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.Write(hex(kProbe)));
        EXPECT_EQ(readExactly(port, 43).size(), 43u);
        EXPECT_EQ(sim.stop(), 0);
    }
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and also fail on a link left behind
    // whose device is gone, hiding the leftover.
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

TEST(SimProgram, EndsWhenItsInputEnds) {
    SimProcess sim;
    // The other orderly end beside SIGTERM: it too must give exit status 0 and leave a dump.
    EXPECT_EQ(sim.closeInputAndWait(), 0);
    EXPECT_FALSE(sim.running());
    EXPECT_TRUE(sim.dump());
}

TEST(SimProgram, StrictBaudHearsOnlyTheSpeedTheToolSetsOnTheDevice) {
    SimProcess sim({"--strict-baud", "--baud", "9600"});
    {
        Port port(sim.devicePath(), 115200);
        ASSERT_TRUE(port.Open());
        // Silence is the expected result here, so a short timeout keeps the test quick.
        port.setReadTimeout(0.05);
        ASSERT_TRUE(port.Write(hex(kProbe)));
        EXPECT_TRUE(port.Read(1).empty());
    }
    Port port(sim.devicePath(), 9600);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(readExactly(port, 43), hex(kProbeAnswer));
    EXPECT_EQ(sim.stop(), 0);
    ASSERT_TRUE(sim.dump());
    // The six bytes are the one probe sent at 115200; the probe sent at 9600 was heard and adds
    // nothing.
    EXPECT_EQ((*sim.dump())["unheard_bytes"], 6);
}

// Reads until the port fails; false when it is still up after the time limit.
bool failsWithin(Port& port, double seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A read that times out or brings a byte is no failure, only the exception is. The limit is
    // checked between reads, so the last read may run past it.
    while (std::chrono::steady_clock::now() < limit) {
        try {
            port.Read(1);
        } catch (const TAVSerialPortException&) {
            return true;
        }
    }
    return false;
}

std::string linkTarget(const std::string& link) {
    char target[256] = {};
    // Gives an empty string when the link does not exist or cannot be read.
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

TEST(SimProgram, CutLinkHangsUpAndTheLinkMovesToANewDevice) {
    const std::string link = "/tmp/tav_sim_cut_" + std::to_string(::getpid());
    SimProcess sim({"--cut-link", "1", "--link", link});
    EXPECT_EQ(linkTarget(link), sim.devicePath());
    {
        Port port(link, Port::DEFAULT_BAUDRATE, false, true);
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(port.Write(hex(kProbe)));
        EXPECT_EQ(readExactly(port, 43), hex(kProbeAnswer));
        // The second command hangs the device up under the open port.
        ASSERT_TRUE(port.Write(hex(kProbe)));
        EXPECT_TRUE(failsWithin(port, 10.0));
    }
    // The link has moved on to a new device, which answers.
    const std::string next = linkTarget(link);
    // devicePath() still names the first device after the cut, so new sessions have to go through
    // the link.
    EXPECT_NE(next, sim.devicePath());
    EXPECT_EQ(next.rfind("/dev/pts/", 0), 0u) << next;
    Port port(link);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.Write(hex(kProbe)));
    EXPECT_EQ(readExactly(port, 43), hex(kProbeAnswer));
    port.Close();

    ASSERT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["sessions"], 2);
    EXPECT_EQ((*dump)["link_cuts"],
              nlohmann::json::parse(R"([{"session": 1, "after_commands": 1}])"));
    // Three probes were sent but two are listed: the one that triggered the cut was not carried
    // out, and its 6 bytes appear as unheard_bytes below.
    ASSERT_EQ((*dump)["commands"].size(), 2u);
    EXPECT_EQ((*dump)["commands"][0]["session"], 1);
    EXPECT_EQ((*dump)["commands"][1]["session"], 2);
    EXPECT_EQ((*dump)["unheard_bytes"], 6);
}

TEST(SimProgram, DumpListsTheLastCommandsAndCountsAll) {
    SimProcess sim({"--dump-commands", "2"});
    {
        Port port(sim.devicePath());
        ASSERT_TRUE(port.Open());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(port.Write(hex(kProbe)));
            EXPECT_EQ(readExactly(port, 43), hex(kProbeAnswer)) << i;
        }
    }
    ASSERT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    // The limit of 2 shortens the list only: of 3 probes 2 are listed and 1 is left out, while the
    // total and the count per opcode still say 3.
    EXPECT_EQ((*dump)["commands"].size(), 2u);
    EXPECT_EQ((*dump)["commands_total"], 3);
    EXPECT_EQ((*dump)["commands_left_out"], 1);
    EXPECT_EQ((*dump)["command_counts"],
              nlohmann::json::parse(R"([{"opcode": 65280, "name": "probe", "count": 3}])"));
}

TEST(SimProgram, StoppedInTheMiddleOfCommandsItWritesAWholeDump) {
    constexpr size_t kSent = 200;
    constexpr size_t kListed = 50;
    SimProcess sim({"--dump-commands", std::to_string(kListed)});
    Port port(sim.devicePath());
    ASSERT_TRUE(port.Open());
    Bytes burst;
    for (size_t i = 0; i < kSent; ++i)
        burst = concat(burst, hex(kProbe));
    // A flash write cut short: the adapter is inside a command.
    burst = concat(burst, hex("01 02 FF 0A 82 8F"));
    ASSERT_TRUE(port.Write(burst));
    // Stopped with answers unread and, most likely, commands unheard.
    ASSERT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    // How many of the 200 probes were heard before the stop depends on timing, so the checks below
    // tie the dump's numbers to each other. A total of 120 must list 50 and leave out 70; a total
    // of 30 must list 30 and leave out none.
    const size_t total = (*dump)["commands_total"].get<size_t>();
    // The unfinished flash write must not count as a command, or the total could reach 201.
    EXPECT_LE(total, kSent);
    EXPECT_EQ((*dump)["commands"].size(), std::min(total, kListed));
    EXPECT_EQ((*dump)["commands_left_out"], total - std::min(total, kListed));
    size_t counted = 0;
    for (const auto& entry : (*dump)["command_counts"])
        counted += entry["count"].get<size_t>();
    EXPECT_EQ(counted, total);
}

TEST(SimProgram, BadOptionPrintsNoDevice) {
    // The error comes out of the constructor, so there is never an object to ask for a device
    // path.
    EXPECT_THROW(SimProcess({"--lock-status", "300"}), std::runtime_error);
}

}  // namespace
}  // namespace tav::test

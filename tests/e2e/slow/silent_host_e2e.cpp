// Real-time case: a service that stops answering in the middle of a job run
// with --at-host (SIGSTOP: its connections stay open, nothing comes back).
// The tool pings it, gives up after its silence limit with the reason, and
// the job at the host is cancelled once the service hears the connection
// is gone.
#include "ble.h"
#include "e2e_support.h"
#include "remote/connect_failure_text.h"
#include "remote_service_process.h"

namespace tav::test {
namespace {

using SilentHost = EndToEnd;

TEST_F(SilentHost, AtHostGivesUpOnAServiceThatStoppedAnswering) {
    const std::string image = writeImage("e2e_silent_host.bin", 16384);
    SimProcess sim({"--baud", "9600", "--pace"});
    ServiceProcess service({"--allow", sim.devicePath()});
    RunOptions options;
    options.timeout = 90;
    options.whenOutput = RunOptions::OutputTrigger{"Writing data ", [&] { service.suspend(); }};
    const RunResult run = runTool(
        {"update", image, "-d", sim.devicePath() + "@" + service.host(), "-b", "9600", "--at-host"},
        options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("lost the connection to the service at " + service.host() + " (" +
                           silenceText() + "); how the job there ends is not known"),
              std::string::npos)
        << run.err;
    const double limit = std::chrono::duration<double>(REMOTE_SILENCE_LIMIT).count();
    EXPECT_LT(run.seconds, limit + 10.0);

    service.resume();
    EXPECT_EQ(service.stop(10.0), 0);
    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ(countCommands(*dump, BleClass::OPCODE_VENDOR_UPDATE), 0U);
    EXPECT_LT(storedBytes(*dump), 16384U);
}

}  // namespace
}  // namespace tav::test

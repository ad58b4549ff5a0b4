// What a user reads when a remote port, the service or tav_ports fails: the
// address and port involved, the failure's own words and what fixes it, and
// never a library's source location or error number.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "closed_port.h"
#include "e2e_support.h"
#include "remote_service_process.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

void expectNoLibraryTrace(const std::string& text) {
    EXPECT_EQ(text.find("system:"), std::string::npos) << text;
    EXPECT_EQ(text.find(".hpp"), std::string::npos) << text;
}

class FailureMessages : public EndToEnd {
  protected:
    // The user's environment must not lend the tool a token or a CA file.
    void SetUp() override {
        for (const char* name : {"TAV_BLE_TOKEN", "TAV_BLE_TOKEN_FILE", "TAV_BLE_CA_FILE"})
            ::unsetenv(name);
    }
};

// Every failed open ends the same way; the line before says why.
void expectFailedOpen(const RunResult& run, const std::string& why) {
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("]  Connect port fail\n"), std::string::npos) << run.err;
    expectNoLibraryTrace(run.err);
}

TEST_F(FailureMessages, ToolAgainstAClosedPortSaysItCannotReachTheService) {
    const ClosedPort closed;
    const RunResult run = runTool({"info", "-d", "/dev/ttyUSB0@" + closed.host()});
    expectFailedOpen(run, "]  _process_websock (/dev/ttyUSB0, " + closed.host() +
                              "):cannot reach the serial service at " + closed.host() +
                              ": Connection refused\n");
}

TEST_F(FailureMessages, ToolWithoutTheTokenTheServiceWantsIsToldToSetIt) {
    TempDir dir;
    const std::string tokenFile = dir.write("token", "e2e-secret\n");
    ::chmod(tokenFile.c_str(), 0600);
    SimProcess sim;
    ServiceProcess service({"--allow", sim.devicePath(), "--token-file", tokenFile});
    const RunResult run = runTool({"info", "-d", sim.devicePath() + "@" + service.host()});
    expectFailedOpen(run, "the service at " + service.host() +
                              " wants a token: set TAV_BLE_TOKEN or TAV_BLE_TOKEN_FILE (it "
                              "answered 401 Unauthorized)\n");
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(FailureMessages, ToolAskingForADeviceNotAllowedIsToldAboutAllow) {
    SimProcess sim;
    ServiceProcess service({});  // the simulator's pty has no USB identity
    const RunResult run = runTool({"info", "-d", sim.devicePath() + "@" + service.host()});
    expectFailedOpen(run, "]  the service at " + service.host() + " refused to open " +
                              sim.devicePath() +
                              ": device not allowed: it offers devices with a USB identity, and "
                              "others only when started with --allow " +
                              sim.devicePath() + "; tav_ports " + service.host() +
                              " lists the devices it offers\n");
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(FailureMessages, ServiceOnABusyPortNamesTheAddressAndEndsWithStatusOne) {
    ServiceProcess first({});
    const std::string port = first.host().substr(first.host().find(':') + 1);
    RunOptions options;
    options.timeout = 20.0;
    const RunResult second =
        runProcess({TAV_SERIAL_SERVICE_PATH, "--port", port, "--log-level", "ERROR"}, options);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "tav_serial_service: cannot listen on 127.0.0.1:" + port +
                              ": Address already in use: another program (another "
                              "tav_serial_service?) has that port; stop it or choose another "
                              "with --port\n");
    EXPECT_EQ(first.stop(), 0);
}

// The table and the JSON lines alike: one line on standard error with the
// host and the reason, and the status 1.
TEST_F(FailureMessages, PortsOfAnUnreachableHostFailInBothModes) {
    const ClosedPort closed;
    const std::string line =
        "tav_ports: cannot reach the serial service at " + closed.host() + ": Connection refused\n";
    const RunResult table = runProcess({TAV_PORTS_PATH, closed.host()});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.out, "UUID  VID  PID  NAME\n");
    EXPECT_EQ(table.err, line);

    const RunResult json = runProcess({TAV_PORTS_PATH, "--json", closed.host()});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "{\"host\":\"" + closed.host() +
                            "\",\"error\":\"cannot reach the serial service at " + closed.host() +
                            ": Connection refused\"}\n");
    EXPECT_EQ(json.err, line);
}

TEST_F(FailureMessages, PackerPrintsTheHelpOfOneSubcommand) {
    const RunResult run = runProcess({TAV_PKTAV_PATH, "pack", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: tav_pktav pack -t TYPE -c CHIP [options] INPUT OUTPUT\n", 0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\npack options:\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("info options:"), std::string::npos) << run.out;
}

TEST_F(FailureMessages, ToolPrintsItsVersion) {
    const RunResult run = runTool({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("tav_ble ") + TAV_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tav::test

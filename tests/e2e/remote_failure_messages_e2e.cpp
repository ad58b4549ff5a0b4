// What a user reads when a remote port, the service or tav_ports fails: the
// address and port involved, the failure's own words and what fixes it, and
// never a library's source location or error number.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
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

struct ReachCase {
    const char* what;
    std::string host;
    std::optional<std::string> tokenFile;  // TAV_BLE_TOKEN_FILE
    // The reason in the "cannot open" line: how it starts, how the line ends
    // (between them, for some, the system's own words).
    std::string start;
    std::string end;
};

// A service that cannot be reached, or a handshake the client cannot make:
// the tool's "cannot open" line says why, once, with no function's name and
// no remedy meant for a local port. The reason is the failure's own, not
// the connect wait's "no answer in time": the open ended at once.
TEST_F(FailureMessages, ToolThatCannotConnectToTheServiceSaysWhyOnce) {
    const ClosedPort closed;
    const std::string missing = "/nonexistent/tav_e2e.token";
    const ReachCase cases[] = {
        {"nothing listens", closed.host(), std::nullopt, "connection refused by " + closed.host(),
         " (is the service running? it listens on 8765 unless told otherwise)\n"},
        // An empty label: the resolver refuses the name itself, without a
        // name server the machine may not reach.
        {"no such host", "no..such.host:8765", std::nullopt,
         "cannot find the host no..such.host of the serial service: ", "\n"},
        {"the token file is missing", closed.host(), missing, "token file " + missing + ": ",
         ": check TAV_BLE_TOKEN_FILE; it names the file holding the service's token\n"},
    };
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tokenFile)
            ::setenv("TAV_BLE_TOKEN_FILE", c.tokenFile->c_str(), 1);
        const std::string device = "/dev/ttyUSB0@" + c.host;
        const RunResult run = runTool({"info", "-d", device});
        ::unsetenv("TAV_BLE_TOKEN_FILE");
        const std::string opening = "]  cannot open " + device + " at 115200 baud: " + c.start;
        expectFailedOpen(run, opening);
        const size_t at = run.err.find(opening);
        if (at == std::string::npos)
            continue;
        const std::string line = run.err.substr(at, run.err.find('\n', at) + 1 - at);
        EXPECT_TRUE(line.ends_with(c.end)) << line;
        EXPECT_EQ(run.err.find(c.start), run.err.rfind(c.start)) << run.err;  // once
        EXPECT_EQ(run.err.find("_process_websock"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("tav_ports lists"), std::string::npos) << run.err;
    }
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
    const std::string refused = "connection refused by " + closed.host() +
                                " (is the service running? it listens on 8765 unless told "
                                "otherwise)";
    const std::string line = "tav_ports: " + refused + "\n";
    const RunResult table = runProcess({TAV_PORTS_PATH, closed.host()});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.out, "UUID  VID  PID  NAME  DESCRIPTION\n");
    EXPECT_EQ(table.err, line);

    const RunResult json = runProcess({TAV_PORTS_PATH, "--json", closed.host()});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "{\"host\":\"" + closed.host() + "\",\"error\":\"" + refused + "\"}\n");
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

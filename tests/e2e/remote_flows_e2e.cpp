// The tool on a remote port: tav_ble -> tav_serial_service -> the adapter
// simulator's pseudo-terminal, all processes on this machine, 127.0.0.1 only.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "e2e_support.h"
#include "pty_pair.h"
#include "remote_service_process.h"
#include "serialport/port.h"
#include "temp_dir.h"
#include "test_certificate.h"

namespace tav::test {
namespace {

using RemoteEndToEnd = EndToEnd;

std::string remoteName(const SimProcess& sim, const ServiceProcess& service) {
    return sim.devicePath() + "@" + service.host();
}

// The same answers must print the same way whichever way the bytes travel.
TEST_F(RemoteEndToEnd, InfoPrintsWhatALocalPortPrints) {
    SimProcess local_sim;
    const RunResult local = runTool({"info", "-d", local_sim.devicePath()});
    ASSERT_EQ(local.status, 0) << local.err;

    SimProcess sim;
    ServiceProcess service({"--allow", sim.devicePath()});
    const RunResult remote = runTool({"info", "-d", remoteName(sim, service)});
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out);
    EXPECT_EQ(remote.err, "");
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(RemoteEndToEnd, UpdateWritesTheImageThroughTheService) {
    const std::string file = ::testing::TempDir() + "e2e_remote_app.bin";
    std::string image;
    for (int i = 0; i < 100; ++i)
        image += static_cast<char>(i * 7 + 1);
    std::ofstream(file, std::ios::binary) << image;

    SimProcess sim({"--restart-time", "0.3"});
    ServiceProcess service({"--allow", sim.devicePath()});
    const RunResult run = runTool({"update", file, "-d", remoteName(sim, service)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string tail = grownUpdateTail();
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;

    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    ASSERT_EQ((*dump)["flash"].size(), 1U);
    EXPECT_EQ((*dump)["flash"][0]["address"], 0x7A000);
    EXPECT_EQ((*dump)["flash"][0]["data"], hexOf(image));
}

// A device the service will not hand out: the port does not open and the
// tool fails cleanly, without waiting out any timeout.
TEST_F(RemoteEndToEnd, DeviceTheServiceRefusesFailsTheFlow) {
    SimProcess sim;
    ServiceProcess service({});  // the simulator's pty is not allowed
    const RunResult refused = runTool({"info", "-d", remoteName(sim, service)});
    EXPECT_EQ(refused.status, 255) << refused.out;
    // The refusal is an answer: no wait for one ran out (that would be an
    // ERROR line), whatever the machine's load makes of the run time.
    EXPECT_EQ(refused.err.find("NO response"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Connect port fail"), std::string::npos) << refused.err;
}

// SIGTERM ends the service on its own while a client's write waits on a
// device nobody drains (at 9600 baud, a minute of wire time): the device is
// let go and the process exits with 0 instead of being killed.
TEST_F(RemoteEndToEnd, ServiceEndsOnSigtermWhileADeviceWriteIsStuck) {
    PtyPair stuck;
    ServiceProcess service({"--allow", stuck.slavePath()});
    Port port(stuck.slavePath() + "@" + service.host(), 9600);
    ASSERT_TRUE(port.Open());
    std::thread writer([&] { port.Write(Bytes(65536, 0x55)); });
    // The write is under way once its bytes fill the pseudo-terminal; the
    // open and the first write cross three processes, which a loaded
    // machine may hold back for seconds.
    EXPECT_FALSE(stuck.read(1, std::chrono::seconds(20)).empty());
    EXPECT_EQ(service.stop(10.0), 0);
    writer.join();
    port.Close();
}

// An environment variable for the tools this test starts, unset again after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
};

// The service as it runs on a network: TLS and a token. The tool trusts the
// service's certificate through TAV_BLE_CA_FILE and presents the token from
// TAV_BLE_TOKEN; with a wrong token the handshake is refused and the tool
// fails the way any connect failure does, saying why.
TEST_F(RemoteEndToEnd, InfoOverTlsWithATokenPrintsWhatALocalPortPrints) {
    SimProcess local_sim;
    const RunResult local = runTool({"info", "-d", local_sim.devicePath()});
    ASSERT_EQ(local.status, 0) << local.err;

    TempDir dir;
    const TestCertificate certificate = writeTestCertificate(dir.path());
    const std::string tokenFile = dir.write("token", "e2e-secret\n");
    ::chmod(tokenFile.c_str(), 0600);
    SimProcess sim;
    ServiceProcess service({"--allow", sim.devicePath(), "--tls-cert", certificate.cert,
                            "--tls-key", certificate.key, "--token-file", tokenFile});
    const std::string port = sim.devicePath() + "@wss://" + service.host();
    const ScopedEnv trust("TAV_BLE_CA_FILE", certificate.cert);
    {
        const ScopedEnv token("TAV_BLE_TOKEN", "e2e-secret");
        const RunResult remote = runTool({"info", "-d", port});
        EXPECT_EQ(remote.status, 0) << remote.err;
        EXPECT_EQ(remote.out, local.out);
        EXPECT_EQ(remote.err, "");
    }
    {
        const ScopedEnv token("TAV_BLE_TOKEN", "guess");
        const RunResult refused = runTool({"info", "-d", port});
        EXPECT_EQ(refused.status, 255) << refused.out;
        EXPECT_NE(refused.err.find("401 Unauthorized"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("Connect port fail"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("guess"), std::string::npos) << "the token was logged";
    }
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace
}  // namespace tav::test

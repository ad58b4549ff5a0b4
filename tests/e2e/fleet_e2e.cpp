// Many adapters at once, end to end: tav_ports --json over services that
// answer and one that does not, and scripts/fleet-update against several
// simulators behind a service, one of which refuses to install: each update
// run at the host (the default) and relayed (--relay).
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "closed_port.h"
#include "e2e_support.h"
#include "remote_service_process.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}

std::vector<std::string> allowOptions(const std::vector<std::unique_ptr<SimProcess>>& sims) {
    std::vector<std::string> options;
    for (const auto& sim : sims) {
        options.push_back("--allow");
        options.push_back(sim->devicePath());
    }
    return options;
}

TEST(ProgramVersions, EachProgramPrintsTheProjectVersion) {
    for (const auto& [program, name] : std::vector<std::pair<std::string, std::string>>{
             {TAV_BLE_PATH, "tav_ble"},
             {TAV_SIM_PATH, "tav_ble_sim"},
             {TAV_SERIAL_SERVICE_PATH, "tav_serial_service"},
             {TAV_PORTS_PATH, "tav_ports"},
             {TAV_PKTAV_PATH, "tav_pktav"}}) {
        const RunResult run = runProcess({program, "--version"});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out, name + " " + TAV_PROJECT_VERSION + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(PortsJson, ThisMachineAloneWithoutHosts) {
    const RunResult run = runProcess({TAV_PORTS_PATH, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& object : jsonLines(run.out)) {
        EXPECT_TRUE(object["host"].is_null()) << object;
        EXPECT_EQ(object["port"], object["device"]) << object;
    }
}

// The host that answers lists its ports, the one that does not gets one line
// saying so, and the order is the order given; one failed host makes the
// status 1.
TEST(PortsJson, OneHostUpOneHostDown) {
    SimProcess sim;
    ServiceProcess service({"--allow", sim.devicePath()});
    ClosedPort closed;
    const RunResult run = runProcess({TAV_PORTS_PATH, "--json", closed.host(), service.host()});
    EXPECT_EQ(run.status, 1);
    const auto objects = jsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[0]["host"], closed.host());
    EXPECT_TRUE(objects[0]["error"].is_string());
    EXPECT_EQ(objects[0].size(), 2u);
    const nlohmann::json expected = {{"host", service.host()},
                                     {"device", sim.devicePath()},
                                     {"port", sim.devicePath() + "@" + service.host()},
                                     {"description", "allowed by the service"},
                                     {"vid", nullptr},
                                     {"pid", nullptr},
                                     {"serial", nullptr},
                                     {"uuid", nullptr}};
    EXPECT_EQ(objects[1], expected);
}

bool haveFleetTools() {
    return std::system("command -v parallel >/dev/null && command -v jq >/dev/null") == 0;
}

// Whether the built tool can have the service run a command next to its
// device: its usage names the option.
bool toolRunsAtHost() {
    const RunResult usage = runProcess({TAV_BLE_PATH, "update", "-h"});
    return (usage.out + usage.err).find("--at-host") != std::string::npos;
}

RunResult runFleet(std::vector<std::string> args, const std::string& tavBle = TAV_BLE_PATH,
                   double timeout = 120) {
    args.insert(args.begin(), {"/usr/bin/env", "TAV_BLE=" + tavBle, "TAV_PORTS=" TAV_PORTS_PATH,
                               "bash", FLEET_UPDATE_PATH});
    RunOptions options;
    options.timeout = timeout;
    return runProcess(args, options);
}

// Where each update runs: at the host, or here with its bytes relayed.
enum class Where { AtHost, Relayed };

std::string nameOf(Where where) {
    return where == Where::AtHost ? "AtHost" : "Relayed";
}

// fleet-update's options for it: at the host is the default.
std::vector<std::string> whereOptions(Where where) {
    return where == Where::AtHost ? std::vector<std::string>{}
                                  : std::vector<std::string>{"--relay"};
}

class FleetUpdate : public EndToEnd, public ::testing::WithParamInterface<Where> {
  protected:
    void SetUp() override {
        if (!haveFleetTools())
            GTEST_SKIP() << "GNU parallel or jq is not installed";
        if (GetParam() == Where::AtHost && !toolRunsAtHost())
            GTEST_SKIP() << "this tav_ble has no --at-host";
    }
    // Jobs run with the tool under test, not one installed beside the service.
    std::vector<std::string> serviceOptions(std::vector<std::string> options) {
        if (GetParam() == Where::AtHost)
            options.insert(options.end(), {"--tool", TAV_BLE_PATH});
        return options;
    }
    RunResult runFleet(std::vector<std::string> args) {
        const auto where = whereOptions(GetParam());
        args.insert(args.begin(), where.begin(), where.end());
        return tav::test::runFleet(args);
    }
};

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A write request in a port's log: a relayed flash write.
constexpr const char* kRelayedWrite = R"({"action": "write")";

std::string logName(const std::string& port) {
    return std::regex_replace(port, std::regex("[^A-Za-z0-9._-]"), "_");
}

TEST_P(FleetUpdate, FourAdaptersOneRefusesTheSummarySaysWhich) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> options{"--restart-time", "0.2"};
        if (i == 2)
            options.insert(options.end(), {"--refuse-trigger", "update"});
        sims.push_back(std::make_unique<SimProcess>(options));
    }
    ServiceProcess service(serviceOptions(allowOptions(sims)));
    TempDir logs;
    const std::string image = writeImage("fleet_app.bin", 300);
    std::string match = "^(";
    for (size_t i = 0; i < sims.size(); ++i)
        match += (i ? "|" : "") + sims[i]->devicePath();
    match += ")$";

    const RunResult run =
        runFleet({"--logs", logs.path().string(), "--match", match, image, service.host()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    // The table and both summaries come from each run's result event; the
    // simulators hold what they say (the chip, the versions before and after).
    std::string expected = "DEVICE                                   STATUS  RESULT\n";
    std::string csv =
        "\"host\",\"device\",\"port\",\"chip_uuid\",\"version_before\",\"version_after\","
        "\"status\",\"exit\",\"seconds\"\n";
    std::vector<nlohmann::json> rows;
    for (size_t i = 0; i < sims.size(); ++i) {
        const bool refused = i == 2;
        const std::string port = sims[i]->devicePath() + "@" + service.host();
        const char* result = refused ? "NOT UPDATE" : "UPDATE OK";
        char line[128];
        std::snprintf(line, sizeof line, "%-40s %6s  %s\n", port.c_str(), refused ? "255" : "0",
                      result);
        expected += line;
        const std::string base = logs.path().string() + "/" + logName(port);
        EXPECT_EQ(readFile(base + ".status"), refused ? "255\n" : "0\n") << port;
        // Each run logs at INFO to its own file; only a relayed one sends
        // its flash writes to the service.
        const std::string log = readFile(base + ".log");
        EXPECT_NE(log.find("INFO"), std::string::npos) << port;
        EXPECT_EQ(log.find(kRelayedWrite) != std::string::npos, GetParam() == Where::Relayed)
            << port;
        const std::string after = refused ? "02030003" : "02030004";
        rows.push_back({{"host", service.host()},
                        {"device", sims[i]->devicePath()},
                        {"port", port},
                        {"chip_uuid", "0011223344556677"},
                        {"version_before", "02030003"},
                        {"version_after", after},
                        {"status", result},
                        {"exit", refused ? 255 : 0}});
        csv += "\"" + service.host() + "\",\"" + sims[i]->devicePath() + "\",\"" + port +
               "\",\"0011223344556677\",\"02030003\",\"" + after + "\",\"" + result + "\"," +
               (refused ? "255,\n" : "0,\n");
    }
    expected += "3 of 4 adapters updated; logs in " + logs.path().string() + "\n";
    EXPECT_EQ(run.out.substr(run.out.find("DEVICE")), expected);

    const auto summary = jsonLines(readFile(logs.path().string() + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), rows.size());
    std::istringstream csvLines(readFile(logs.path().string() + "/summary.csv"));
    std::string csvLine, csvWithoutSeconds;
    std::getline(csvLines, csvLine);
    csvWithoutSeconds = csvLine + "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        // Seconds vary from run to run: a positive number, checked apart.
        nlohmann::json row = summary[i];
        ASSERT_TRUE(row["seconds"].is_number()) << row;
        EXPECT_GT(row["seconds"].get<double>(), 0.0);
        row.erase("seconds");
        EXPECT_EQ(row, rows[i]);
        std::getline(csvLines, csvLine);
        csvWithoutSeconds += csvLine.substr(0, csvLine.rfind(',') + 1) + "\n";
    }
    EXPECT_EQ(csvWithoutSeconds, csv);
}

TEST_P(FleetUpdate, AnUnreachableHostFailsTheRunButNotTheOthers) {
    SimProcess sim({"--restart-time", "0.2"});
    ServiceProcess service(serviceOptions({"--allow", sim.devicePath()}));
    ClosedPort closed;
    TempDir logs;
    const std::string image = writeImage("fleet_app2.bin", 100);
    const RunResult run =
        runFleet({"--logs", logs.path().string(), "--match", "^" + sim.devicePath() + "$", image,
                  closed.host(), service.host()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("fleet-update: host " + closed.host() + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("1 of 1 adapters updated"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Where, FleetUpdate, ::testing::Values(Where::AtHost, Where::Relayed),
                         [](const auto& info) { return nameOf(info.param); });

// Nothing to run, wherever it would have run.
TEST(FleetUpdateListing, NoAdapterFoundIsAFailure) {
    if (!haveFleetTools())
        GTEST_SKIP() << "GNU parallel or jq is not installed";
    ServiceProcess service({});
    TempDir logs;
    const std::string image = writeImage("fleet_app3.bin", 10);
    const RunResult run = runFleet(
        {"--relay", "--logs", logs.path().string(), "--match", "^nothing$", image, service.host()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fleet-update: no adapters found\n");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool onStandardOutput;  // the usage text; otherwise on standard error
};

void PrintTo(const UsageCase& usage, std::ostream* out) {
    *out << usage.name;
}

class FleetUpdateUsage : public ::testing::TestWithParam<UsageCase> {};

// Asked for, the usage is the answer; after a mistake it is the reason.
TEST_P(FleetUpdateUsage, PrintsTheUsageWhereItBelongs) {
    const UsageCase& usage = GetParam();
    const RunResult run = runFleet(usage.args);
    EXPECT_EQ(run.status, usage.status) << run.err;
    const std::string& text = usage.onStandardOutput ? run.out : run.err;
    const std::string& other = usage.onStandardOutput ? run.err : run.out;
    // Asked for, it is all there is; after a mistake a line saying which
    // may come first.
    const size_t start = text.find("usage: fleet-update [options] IMAGE HOST...");
    ASSERT_NE(start, std::string::npos) << text;
    if (usage.onStandardOutput)
        EXPECT_EQ(start, 0u) << text;
    EXPECT_NE(text.find("--relay"), std::string::npos) << text;
    EXPECT_EQ(text.find("--sshlogin", start), std::string::npos) << text;
    EXPECT_EQ(other.find("usage:"), std::string::npos) << other;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetUpdateUsage,
    ::testing::Values(
        UsageCase{"LongHelp", {"--help"}, 0, true}, UsageCase{"ShortHelp", {"-h"}, 0, true},
        UsageCase{"HelpAmongOthers", {"--jobs", "2", "--help", "x.bin"}, 0, true},
        UsageCase{"NoArguments", {}, 2, false}, UsageCase{"ImageWithoutHost", {"x.bin"}, 2, false},
        UsageCase{"UnknownOption", {"--bogus", "x.bin", "h:1"}, 2, false},
        UsageCase{"SshLoginIsGone", {"--sshlogin", ":", "x.bin", "h:1"}, 2, false},
        UsageCase{"JobsNotANumber", {"--jobs", "many", "x.bin", "h:1"}, 2, false},
        UsageCase{"UnknownCommand", {"--command", "erase", "x.bin", "h:1"}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A tool that cannot run updates at the host is found out before any job
// starts, with the way around it, instead of failing every adapter.
TEST(FleetUpdateAtHost, AToolWithoutItIsRefusedUpFront) {
    if (!haveFleetTools())
        GTEST_SKIP() << "GNU parallel or jq is not installed";
    TempDir dir;
    const std::string oldTool = dir.path().string() + "/old_tav_ble";
    {
        std::ofstream script(oldTool);
        script << "#!/bin/sh\necho 'usage: tav_ble update FILE -d DEVICE [-b BAUD]'\n";
    }
    std::filesystem::permissions(oldTool, std::filesystem::perms::owner_all);
    const std::string image = writeImage("fleet_app4.bin", 10);
    const RunResult run =
        runFleet({"--logs", dir.path().string() + "/logs", image, "h:1"}, oldTool);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fleet-update: " + oldTool +
                           " cannot run updates at the host (no --at-host); use --relay\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs")) << "nothing should have started";
}

}  // namespace
}  // namespace tav::test

// Many adapters at once, end to end: tav_ports --json over services that
// answer and one that does not, and scripts/fleet-update against several
// simulators behind a service, one of which refuses to install: each update
// run at the host (the default) and relayed (--relay). Then what a fleet
// meets: odd names, hosts given twice or out of reach, a service that stops
// answering (the time limit) and a stop signal to the script itself.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "closed_port.h"
#include "e2e_support.h"
#include "process_table.h"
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
    return std::system(
               "command -v jq >/dev/null && command -v timeout >/dev/null && "
               "command -v setsid >/dev/null") == 0;
}

constexpr const char* kNoFleetTools = "jq, timeout or setsid is not installed";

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
            GTEST_SKIP() << kNoFleetTools;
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

// The result event of a run's events file, or null.
nlohmann::json resultOf(const std::string& eventsFile) {
    nlohmann::json result;
    std::istringstream lines(readFile(eventsFile));
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("type", "") == "result")
            result = event;
    }
    return result;
}

// A text field of summary.csv as jq's @csv writes it.
std::string csvText(const std::string& text) {
    return "\"" + std::regex_replace(text, std::regex("\""), "\"\"") + "\"";
}

// A line of the table at the end.
std::string tableLine(const std::string& device, const std::string& status,
                      const std::string& result) {
    char line[512];
    std::snprintf(line, sizeof line, "%-40s %6s  %s\n", device.c_str(), status.c_str(),
                  result.c_str());
    return line;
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
    const std::string csvHeader =
        "\"host\",\"device\",\"port\",\"chip_uuid\",\"version_before\",\"version_after\","
        "\"status\",\"exit\",\"seconds\",\"error\"";
    std::vector<std::string> csvRows;  // each up to the seconds, and the error after them
    std::vector<std::string> csvErrors;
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
        // A failure's error is the one its result event gives.
        const nlohmann::json error = resultOf(base + ".jsonl").value("error", nlohmann::json());
        EXPECT_EQ(error.is_string(), refused) << port;
        rows.push_back({{"host", service.host()},
                        {"device", sims[i]->devicePath()},
                        {"port", port},
                        {"chip_uuid", "0011223344556677"},
                        {"version_before", "02030003"},
                        {"version_after", after},
                        {"status", result},
                        {"exit", refused ? 255 : 0},
                        {"error", error}});
        csvRows.push_back("\"" + service.host() + "\",\"" + sims[i]->devicePath() + "\",\"" + port +
                          "\",\"0011223344556677\",\"02030003\",\"" + after + "\",\"" + result +
                          "\"," + (refused ? "255," : "0,"));
        csvErrors.push_back(error.is_string() ? csvText(error.get<std::string>()) : "");
    }
    expected += "3 of 4 adapters updated; logs in " + logs.path().string() + "\n";
    EXPECT_EQ(run.out.substr(run.out.find("DEVICE")), expected);

    const auto summary = jsonLines(readFile(logs.path().string() + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), rows.size());
    std::istringstream csvLines(readFile(logs.path().string() + "/summary.csv"));
    std::string csvLine;
    std::getline(csvLines, csvLine);
    EXPECT_EQ(csvLine, csvHeader);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Seconds vary from run to run: a positive number, checked apart.
        nlohmann::json row = summary[i];
        ASSERT_TRUE(row["seconds"].is_number()) << row;
        EXPECT_GT(row["seconds"].get<double>(), 0.0);
        row.erase("seconds");
        EXPECT_EQ(row, rows[i]);
        std::getline(csvLines, csvLine);
        ASSERT_EQ(csvLine.substr(0, csvRows[i].size()), csvRows[i]);
        const std::string afterSeconds = csvLine.substr(csvRows[i].size());
        EXPECT_EQ(afterSeconds.substr(afterSeconds.find(',') + 1), csvErrors[i]) << csvLine;
    }
    EXPECT_FALSE(std::getline(csvLines, csvLine)) << csvLine;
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
    // Its row, where it was given, with the reason; the count agrees.
    EXPECT_NE(run.out.find(tableLine(closed.host(), "-", "unreachable") +
                           tableLine(sim.devicePath() + "@" + service.host(), "0", "UPDATE OK") +
                           "1 of 2 adapters updated; logs in " + logs.path().string() + "\n"),
              std::string::npos)
        << run.out;
    const auto summary = jsonLines(readFile(logs.path().string() + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0]["host"], closed.host());
    EXPECT_EQ(summary[0]["status"], "unreachable");
    EXPECT_TRUE(summary[0]["exit"].is_null());
    EXPECT_NE(summary[0]["error"].get<std::string>().find(closed.host()), std::string::npos);
    EXPECT_EQ(summary[1]["status"], "UPDATE OK");
}

INSTANTIATE_TEST_SUITE_P(Where, FleetUpdate, ::testing::Values(Where::AtHost, Where::Relayed),
                         [](const auto& info) { return nameOf(info.param); });

// Nothing to run, wherever it would have run.
TEST(FleetUpdateListing, NoAdapterFoundIsAFailure) {
    if (!haveFleetTools())
        GTEST_SKIP() << kNoFleetTools;
    ServiceProcess service({});
    TempDir logs;
    const std::string image = writeImage("fleet_app3.bin", 10);
    const RunResult run = runFleet(
        {"--relay", "--logs", logs.path().string(), "--match", "^nothing$", image, service.host()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fleet-update: no adapters found\n");
    // The host answered: its row says so, and there is nothing to count.
    const auto summary = jsonLines(readFile(logs.path().string() + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["host"], service.host());
    EXPECT_EQ(summary[0]["status"], "no adapters");
    EXPECT_EQ(summary[0]["error"], "none of its adapters matches --match ^nothing$");
    EXPECT_NE(run.out.find("0 of 0 adapters updated"), std::string::npos) << run.out;
}

// A host that offers nothing is a row to read beside the others, not an
// adapter that failed; one that will not take the token is "refused".
TEST(FleetUpdateListing, HostsWithoutAdaptersOrWithoutTheTokenHaveTheirRows) {
    if (!haveFleetTools())
        GTEST_SKIP() << kNoFleetTools;
    TempDir dir;
    const std::string token = dir.write("token", "fleet-secret\n");
    ::chmod(token.c_str(), 0600);
    SimProcess sim({"--restart-time", "0.2"});
    ServiceProcess empty({});
    ServiceProcess guarded({"--token-file", token, "--allow", "/dev/null"});
    ServiceProcess service({"--allow", sim.devicePath()});
    TempDir logs;
    const std::string image = writeImage("fleet_app4.bin", 100);
    const RunResult run = runFleet({"--relay", "--logs", logs.path().string(), image, empty.host(),
                                    guarded.host(), service.host()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto summary = jsonLines(readFile(logs.path().string() + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), 3u);
    std::map<std::string, std::string> statuses;
    for (const auto& row : summary)
        statuses[row["host"].get<std::string>()] = row["status"].get<std::string>();
    EXPECT_EQ(statuses[empty.host()], "no adapters");
    EXPECT_EQ(statuses[guarded.host()], "refused");
    EXPECT_EQ(statuses[service.host()], "UPDATE OK");
    EXPECT_NE(run.out.find("1 of 2 adapters updated"), std::string::npos) << run.out;
}

// What a fleet meets: odd names, hosts given twice or out of reach, a
// service that stops answering, a stop signal. Each update at the host (the
// default): the script's part is the same either way.
class FleetEdges : public EndToEnd {
  protected:
    void SetUp() override {
        if (!haveFleetTools())
            GTEST_SKIP() << kNoFleetTools;
        if (!toolRunsAtHost())
            GTEST_SKIP() << "this tav_ble has no --at-host";
    }
};

// An image of size bytes named name in dir.
std::string writeImageIn(const TempDir& dir, const std::string& name, size_t size) {
    std::string content;
    for (size_t i = 0; i < size; ++i)
        content += imageByte(i);
    return dir.write(name, content);
}

// A child of this test process with arg among its arguments, by /proc: the
// script that runFleet started.
std::optional<pid_t> childWithArgument(const std::string& arg) {
    std::optional<pid_t> found;
    forEachProcess([&](const ProcessEntry& process) {
        if (found || process.parent != ::getpid())
            return;
        std::istringstream args(readFile((process.dir / "cmdline").string()));
        for (std::string one; std::getline(args, one, '\0');)
            if (one == arg)
                found = process.pid;
    });
    return found;
}

// Runs action once the file at path holds text: watched from another thread
// while the run goes on, until finish() or a generous bound.
class WhenFileHolds {
  public:
    WhenFileHolds(std::string path, std::string text, std::function<void()> action)
        : thread_(
              [this, path = std::move(path), text = std::move(text), action = std::move(action)] {
                  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                  while (!done_ && std::chrono::steady_clock::now() < bound) {
                      if (readFile(path).find(text) != std::string::npos) {
                          action();
                          acted_ = true;
                          return;
                      }
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  }
              }) {}
    ~WhenFileHolds() { finish(); }
    WhenFileHolds(const WhenFileHolds&) = delete;
    WhenFileHolds& operator=(const WhenFileHolds&) = delete;

    // Stops watching; whether the action ran.
    bool finish() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return acted_;
    }

  private:
    std::atomic<bool> done_{false};
    std::atomic<bool> acted_{false};
    std::thread thread_;
};

// Any event in a run's events file: its update has begun.
constexpr const char* kAnyEvent = R"("type")";

struct OddNamesCase {
    const char* name;
    std::string image;                 // the image's file name
    std::string logs;                  // the log folder's name
    std::string link;                  // the device's name (a link to the simulator), or ""
    std::vector<std::string> options;  // after --
    std::string logPrefix;             // how the options make each log line start
};

void PrintTo(const OddNamesCase& odd, std::ostream* out) {
    *out << odd.name;
}

class FleetOddNames : public FleetEdges, public ::testing::WithParamInterface<OddNamesCase> {};

// Every name reaches tav_ble as it is: no template of GNU parallel's, no
// shell, no TSV escape in the way; the row names the device as it is.
TEST_P(FleetOddNames, ReachTheToolAsTheyAre) {
    const OddNamesCase& odd = GetParam();
    TempDir dir;
    std::vector<std::string> simOptions{"--restart-time", "0.2"};
    const std::string link = odd.link.empty() ? "" : (dir.path() / odd.link).string();
    if (!link.empty())
        simOptions.insert(simOptions.end(), {"--link", link});
    SimProcess sim(simOptions);
    const std::string device = link.empty() ? sim.devicePath() : link;
    ServiceProcess service({"--tool", TAV_BLE_PATH, "--allow", device});
    const std::string image = writeImageIn(dir, odd.image, 100);
    const std::string logs = (dir.path() / odd.logs).string();
    std::vector<std::string> args{"--logs", logs, image, service.host()};
    if (!odd.options.empty()) {
        args.push_back("--");
        args.insert(args.end(), odd.options.begin(), odd.options.end());
    }

    const RunResult run = runFleet(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string shownLogs = std::filesystem::weakly_canonical(logs).string();
    EXPECT_NE(run.out.find("1 of 1 adapters updated; logs in " + shownLogs + "\n"),
              std::string::npos)
        << run.out;
    const std::string port = device + "@" + service.host();
    const auto summary = jsonLines(readFile(logs + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["device"], device);
    EXPECT_EQ(summary[0]["port"], port);
    EXPECT_EQ(summary[0]["status"], "UPDATE OK");
    const std::string base = logs + "/" + logName(port);
    EXPECT_EQ(resultOf(base + ".jsonl")["image"]["path"],
              std::filesystem::weakly_canonical(image).string());
    EXPECT_EQ(readFile(base + ".log").rfind(odd.logPrefix, 0), 0u) << readFile(base + ".log");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FleetOddNames,
    ::testing::Values(OddNamesCase{"TemplatesInTheImageTheLogsAndTheOptions",
                                   "app {#} {=1=}.bin",
                                   "fleet logs {#}",
                                   "",
                                   {"-dbgf", "{#} {=1=} %(message)s"},
                                   "{#} {=1=} "},
                      // $(...) would drop these newlines, and
                      // name another file and folder.
                      OddNamesCase{"NamesEndingInANewline", "app.bin\n", "logs\n", "", {}, ""},
                      OddNamesCase{"TabNewlineAndBackslashInTheDeviceName",
                                   "app.bin",
                                   "logs",
                                   "adapter\tone\\x\nline",
                                   {},
                                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostsCase {
    const char* name;
    std::string hosts;  // in the order given: S the service, C a port nothing listens on
    int status;
};

void PrintTo(const HostsCase& hosts, std::ostream* out) {
    *out << hosts.name;
}

class FleetHosts : public FleetEdges, public ::testing::WithParamInterface<HostsCase> {};

// Each host once, in the order first given, and a row for every one: its
// adapter's, or "unreachable" with the reason; the count and the exit
// status agree with the rows.
TEST_P(FleetHosts, EachHostOnceEachWithItsRows) {
    const HostsCase& given = GetParam();
    SimProcess sim({"--restart-time", "0.2"});
    ServiceProcess service({"--tool", TAV_BLE_PATH, "--allow", sim.devicePath()});
    ClosedPort closed;
    TempDir dir;
    const std::string logs = dir.path().string();
    std::vector<std::string> args{"--logs", logs, writeImageIn(dir, "app.bin", 100)};
    std::string expected = "DEVICE                                   STATUS  RESULT\n";
    std::vector<std::pair<std::string, std::string>> rows;  // host, status
    for (const char host : given.hosts)
        args.push_back(host == 'S' ? service.host() : closed.host());
    for (const char host : std::string(given.hosts)) {
        const bool up = host == 'S';
        const std::string name = up ? service.host() : closed.host();
        if (std::find_if(rows.begin(), rows.end(),
                         [&](const auto& row) { return row.first == name; }) != rows.end())
            continue;
        rows.emplace_back(name, up ? "UPDATE OK" : "unreachable");
        expected += up ? tableLine(sim.devicePath() + "@" + name, "0", "UPDATE OK")
                       : tableLine(name, "-", "unreachable");
    }
    const size_t updated = static_cast<size_t>(std::count_if(
        rows.begin(), rows.end(), [](const auto& row) { return row.second == "UPDATE OK"; }));
    expected += std::to_string(updated) + " of " + std::to_string(rows.size()) +
                " adapters updated; logs in " + logs + "\n";

    const RunResult run = runFleet(args);
    EXPECT_EQ(run.status, given.status) << run.out << run.err;
    EXPECT_EQ(run.out.substr(std::min(run.out.find("DEVICE"), run.out.size())), expected);
    const auto summary = jsonLines(readFile(logs + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(summary[i]["host"], rows[i].first);
        EXPECT_EQ(summary[i]["status"], rows[i].second);
        if (rows[i].second == "unreachable")
            EXPECT_NE(summary[i]["error"].get<std::string>().find(closed.host()),
                      std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FleetHosts,
                         ::testing::Values(HostsCase{"TheServiceTwice", "SS", 0},
                                           HostsCase{"BothTwiceTheClosedOneFirst", "CSSC", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An update whose service stops answering ends at the time limit (SIGINT,
// SIGKILL after the 5 s grace), and its row says it timed out.
TEST_F(FleetEdges, AStoppedServiceEndsAtTheTimeLimit) {
    SimProcess sim({"--restart-time", "60"});  // an update that cannot end soon by itself
    ServiceProcess service({"--tool", TAV_BLE_PATH, "--allow", sim.devicePath()});
    TempDir dir;
    const std::string logs = dir.path().string() + "/logs";
    const std::string port = sim.devicePath() + "@" + service.host();
    // Stopped once the update has begun; whether that comes before the limit
    // is the machine's business, and either way the limit must end it.
    WhenFileHolds stopper(logs + "/" + logName(port) + ".jsonl", kAnyEvent,
                          [&] { service.suspend(); });
    const int limit = 3;
    const RunResult run = runFleet({"--timeout", std::to_string(limit), "--logs", logs,
                                    writeImageIn(dir, "app.bin", 100), service.host()},
                                   TAV_BLE_PATH, 90);
    stopper.finish();
    service.resume();

    EXPECT_FALSE(run.timedOut);
    // The limit and the grace, and room for the rest on a busy machine.
    EXPECT_LT(run.seconds, limit + 5 + 15);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto summary = jsonLines(readFile(logs + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["status"], "timed out");
    EXPECT_NE(summary[0]["exit"], 0);
    EXPECT_NE(summary[0]["error"].get<std::string>().find("--timeout"), std::string::npos);
    EXPECT_NE(run.out.find(tableLine(port, summary[0]["exit"].dump(), "timed out") +
                           "0 of 1 adapters updated"),
              std::string::npos)
        << run.out;
}

// SIGTERM to the script stops the update under way and starts no other,
// and the summaries still hold every adapter, each saying so; the status
// is 143.
TEST_F(FleetEdges, SigtermStopsTheRunButTheSummariesAreWritten) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 2; ++i)
        sims.push_back(std::make_unique<SimProcess>(
            std::vector<std::string>{"--restart-time", "60"}));  // updates that cannot end soon
    std::vector<std::string> serviceOptions{"--tool", TAV_BLE_PATH};
    const auto allow = allowOptions(sims);
    serviceOptions.insert(serviceOptions.end(), allow.begin(), allow.end());
    ServiceProcess service(serviceOptions);
    TempDir dir;
    const std::string logs = dir.path().string();
    const std::string first = sims[0]->devicePath() + "@" + service.host();
    const std::string second = sims[1]->devicePath() + "@" + service.host();
    WhenFileHolds terminator(logs + "/" + logName(first) + ".jsonl", kAnyEvent, [] {
        if (const auto pid = childWithArgument(FLEET_UPDATE_PATH))
            ::kill(*pid, SIGTERM);
    });
    const RunResult run =
        runFleet({"--jobs", "1", "--logs", logs, writeImageIn(dir, "app.bin", 100), service.host()},
                 TAV_BLE_PATH, 90);
    ASSERT_TRUE(terminator.finish()) << run.out << run.err;

    EXPECT_EQ(run.status, 143) << run.out << run.err;
    const auto summary = jsonLines(readFile(logs + "/summary.jsonl"));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0]["port"], first);
    EXPECT_EQ(summary[0]["status"], "interrupted");
    EXPECT_NE(summary[0]["exit"], 0);
    EXPECT_EQ(summary[0]["error"], "stopped by SIGTERM");
    const nlohmann::json notRun = {{"host", service.host()},
                                   {"device", sims[1]->devicePath()},
                                   {"port", second},
                                   {"chip_uuid", nullptr},
                                   {"version_before", nullptr},
                                   {"version_after", nullptr},
                                   {"status", "not run"},
                                   {"exit", nullptr},
                                   {"seconds", nullptr},
                                   {"error", "stopped by SIGTERM before it started"}};
    EXPECT_EQ(summary[1], notRun);
    EXPECT_FALSE(std::filesystem::exists(logs + "/" + logName(second) + ".jsonl"));
    const std::string csv = readFile(logs + "/summary.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
    EXPECT_NE(run.out.find(tableLine(first, summary[0]["exit"].dump(), "interrupted") +
                           tableLine(second, "-", "not run") + "0 of 2 adapters updated; logs in " +
                           logs + "\n"),
              std::string::npos)
        << run.out;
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
    EXPECT_NE(text.find("--timeout"), std::string::npos) << text;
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
        UsageCase{"TimeoutNotANumber", {"--timeout", "soon", "x.bin", "h:1"}, 2, false},
        UsageCase{"UnknownCommand", {"--command", "erase", "x.bin", "h:1"}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A tool that cannot run updates at the host is found out before any job
// starts, with the way around it, instead of failing every adapter.
TEST(FleetUpdateAtHost, AToolWithoutItIsRefusedUpFront) {
    if (!haveFleetTools())
        GTEST_SKIP() << kNoFleetTools;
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

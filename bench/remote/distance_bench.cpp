// A remote update as the service gets farther away: the whole `tav_ble
// update` of a 64 KiB image (2,048 flash-write exchanges) to the adapter
// simulator paced at 115200 baud, run three ways at each distance:
//
//   local     on the simulator's pseudo-terminal, next to it
//   relayed   through a tav_serial_service behind a delay proxy: every
//             exchange crosses the distance (a round trip and a bit each)
//   at-host   the same port with --at-host: the service runs the update next
//             to the device and only its output crosses the distance
//
// The proxy holds every chunk for the one-way delay in each direction.
//
//   BM_Distance/DELAY_MS   wall seconds of the three and each one's fraction
//                          of local (local / it), paced at 115200, through
//                          the proxy at DELAY_MS one way
//   BM_Loopback            the same with the simulator unpaced and the
//                          service on loopback without the proxy
//
// Options of its own (the rest go to Google Benchmark):
//   --quick        a 16 KiB image instead of 64 KiB: the same cases in a quarter of the time
//   --no-at-host   leave the at-host runs out
// Until the tool offers --at-host (its usage says so), the at-host figures
// are left out and the table says "n/a". A Markdown table of every case is
// printed after Google Benchmark's own report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "delay_proxy.h"
#include "remote_service_process.h"
#include "run_process.h"
#include "sim_process.h"

namespace tav::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kBaud = 115200;
// The adapter's silence after the install trigger; the tool polls until it
// answers again. Short, so that the figures are mostly the transfer.
constexpr const char* kRestartSeconds = "0.2";
// A run at 25 ms takes about two minutes relayed; a stuck one is stopped.
constexpr double kRunLimitSeconds = 600;

struct Settings {
    size_t imageSize = 64 * 1024;
    bool atHost = true;
};
Settings settings;

enum class Way { Local, Relayed, AtHost };

const char* nameOf(Way way) {
    switch (way) {
        case Way::Local:
            return "local";
        case Way::Relayed:
            return "relayed";
        case Way::AtHost:
            return "at_host";
    }
    return "";
}

// One line of the closing table: a case's wall seconds by way.
struct Row {
    std::string label;
    std::map<Way, double> seconds;
};
std::vector<Row> table;

std::string imagePath() {
    static const std::string path = [] {
        const std::string file = "/tmp/tav_distance_bench.bin";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (size_t i = 0; i < settings.imageSize; ++i)
            out.put(static_cast<char>(i * 31 + 7));
        return file;
    }();
    return path;
}

bool toolRunsAtHost() {
    static const bool offered = [] {
        const test::RunResult usage = test::runProcess({TAV_BLE_PATH, "update", "-h"});
        return (usage.out + usage.err).find("--at-host") != std::string::npos;
    }();
    return offered;
}

uint16_t portOf(const std::string& host) {
    return static_cast<uint16_t>(std::stoi(host.substr(host.rfind(':') + 1)));
}

std::vector<std::string> simOptions(bool paced) {
    std::vector<std::string> options{"--baud", std::to_string(kBaud), "--restart-time",
                                     kRestartSeconds};
    if (paced)
        options.push_back("--pace");
    return options;
}

// Wall seconds of one whole update against a fresh simulator, or none when
// it failed. delay: through the proxy at that one-way delay; none: straight
// to the service.
std::optional<double> timeUpdate(Way way, bool paced,
                                 std::optional<std::chrono::milliseconds> delay) {
    test::SimProcess sim(simOptions(paced));
    std::vector<std::string> args{TAV_BLE_PATH, "update", imagePath(), "-d", sim.devicePath()};
    std::optional<test::ServiceProcess> service;
    std::optional<DelayProxy> proxy;
    if (way != Way::Local) {
        std::vector<std::string> serviceOptions{"--allow", sim.devicePath()};
        // Its jobs run the tool under test, not one installed beside it.
        if (way == Way::AtHost)
            serviceOptions.insert(serviceOptions.end(), {"--tool", TAV_BLE_PATH});
        service.emplace(serviceOptions);
        std::string host = service->host();
        if (delay) {
            proxy.emplace("127.0.0.1", portOf(host), *delay);
            host = proxy->host();
        }
        args.back() += "@" + host;
    }
    if (way == Way::AtHost)
        args.push_back("--at-host");
    test::RunOptions options;
    options.timeout = kRunLimitSeconds;
    const test::RunResult run = test::runProcess(args, options);
    if (run.status != 0) {
        std::fprintf(stderr, "%s update failed (%d): %s\n", nameOf(way), run.status,
                     run.err.c_str());
        return std::nullopt;
    }
    return run.seconds;
}

std::vector<Way> waysToRun() {
    std::vector<Way> ways{Way::Local, Way::Relayed};
    if (settings.atHost && toolRunsAtHost())
        ways.push_back(Way::AtHost);
    return ways;
}

void runCase(benchmark::State& state, const std::string& label, bool paced,
             std::optional<std::chrono::milliseconds> delay) {
    for (auto _ : state) {
        Row row{label, {}};
        for (const Way way : waysToRun()) {
            const auto seconds = timeUpdate(way, paced, delay);
            if (!seconds) {
                state.SkipWithError((std::string(nameOf(way)) + " update failed").c_str());
                return;
            }
            row.seconds[way] = *seconds;
            state.counters[std::string(nameOf(way)) + "_s"] = *seconds;
        }
        const double local = row.seconds[Way::Local];
        for (const auto& [way, seconds] : row.seconds) {
            if (way != Way::Local)
                state.counters[std::string(nameOf(way)) + "_fraction_of_local"] = local / seconds;
        }
        // The figure Google Benchmark reports is the way the fleets use.
        const auto shown = row.seconds.find(Way::AtHost);
        state.SetIterationTime(shown != row.seconds.end() ? shown->second
                                                          : row.seconds[Way::Relayed]);
        if (shown == row.seconds.end())
            state.SetLabel("at-host n/a");
        table.push_back(std::move(row));
    }
}

void BM_Distance(benchmark::State& state) {
    const std::chrono::milliseconds delay(state.range(0));
    runCase(state, "paced 115200, " + std::to_string(delay.count()) + " ms one way", true, delay);
}
BENCHMARK(BM_Distance)
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->Arg(25)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_Loopback(benchmark::State& state) {
    runCase(state, "unpaced, loopback", false, std::nullopt);
}
BENCHMARK(BM_Loopback)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::string cell(const Row& row, Way way) {
    const auto found = row.seconds.find(way);
    if (found == row.seconds.end())
        return "n/a";
    char text[64];
    if (way == Way::Local)
        std::snprintf(text, sizeof text, "%.2f s", found->second);
    else
        std::snprintf(text, sizeof text, "%.2f s (%.2f)", found->second,
                      row.seconds.at(Way::Local) / found->second);
    return text;
}

void printTable() {
    std::printf("\n%zu KiB update; relayed and at-host: seconds (fraction of local)\n\n",
                settings.imageSize / 1024);
    std::printf("| case | local | relayed | at-host |\n|---|---|---|---|\n");
    for (const Row& row : table) {
        std::printf("| %s | %s | %s | %s |\n", row.label.c_str(), cell(row, Way::Local).c_str(),
                    cell(row, Way::Relayed).c_str(), cell(row, Way::AtHost).c_str());
    }
}

// Takes this program's own options out of argv.
void readOwnOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            settings.imageSize = 16 * 1024;
        else if (arg == "--no-at-host")
            settings.atHost = false;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

}  // namespace
}  // namespace tav::bench

int main(int argc, char** argv) {
    tav::bench::readOwnOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tav::bench::printTable();
    return 0;
}

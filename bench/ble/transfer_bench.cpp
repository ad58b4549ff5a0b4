// Flash transfer speed: a 256 KiB image written through BleClass::loadFileFunc
// (the `update` transfer: one 32-byte flash-write exchange per piece) to the
// adapter simulator on a pseudo-terminal.
//
//   BM_TransferUnpaced     exchanges per second and the tool's CPU time per exchange
//   BM_TransferPaced/BAUD  achieved rate as a fraction of the wire bound: each piece
//                          costs a 42-byte command and an 11-byte answer, 530 bit times
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>

#include "aux/console.h"
#include "ble.h"
#include "sim_process.h"

namespace tav {
namespace {

constexpr size_t kImageSize = 256 * 1024;
constexpr size_t kPieces = kImageSize / 32;
constexpr double kBitTimesPerPiece = (42 + 11) * 10;

std::string imageFile() {
    const std::string path = "/tmp/tav_transfer_bench.bin";
    std::ofstream file(path, std::ios::binary);
    for (size_t i = 0; i < kImageSize; ++i)
        file.put(static_cast<char>(i * 31 + 7));
    return path;
}

struct CpuTimes {
    double user = 0;
    double system = 0;
};

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// This thread's CPU time, user and kernel apart: on a virtual machine the
// kernel's share (mostly the context switch of each blocking wait) can
// dwarf the tool's own work.
CpuTimes threadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

struct Transfer {
    double wallSeconds = 0;
    CpuTimes cpu;
    bool ok = false;
};

// One whole transfer into a window large enough for the image.
Transfer runTransfer(int baud, bool paced) {
    std::vector<std::string> options = {"--image-base-min", "0x0",    "--image-base-max",
                                        "0x80000",          "--baud", std::to_string(baud)};
    if (paced)
        options.push_back("--pace");
    test::SimProcess sim(options);
    static const std::string file = imageFile();
    // The progress bar is part of the work; its text goes nowhere.
    std::ofstream discard("/dev/null");
    setConsoleStreamForTesting(&discard);
    BleClass ble;
    Transfer result;
    if (ble.connect(sim.devicePath(), baud) && ble.test()) {
        const auto wall_start = std::chrono::steady_clock::now();
        const CpuTimes cpu_start = threadCpu();
        result.ok = ble.loadFileFunc(file, 0x78000, 0x0, 0x80000, 0x2000).has_value();
        const CpuTimes cpu_end = threadCpu();
        result.cpu = {cpu_end.user - cpu_start.user, cpu_end.system - cpu_start.system};
        result.wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    }
    ble.disconnect();
    setConsoleStreamForTesting(nullptr);
    return result;
}

void reportCpu(benchmark::State& state, const Transfer& t) {
    const double per_exchange = 1e6 / static_cast<double>(kPieces);
    state.counters["tool_user_us_per_exchange"] = t.cpu.user * per_exchange;
    state.counters["tool_sys_us_per_exchange"] = t.cpu.system * per_exchange;
}

void BM_TransferUnpaced(benchmark::State& state) {
    for (auto _ : state) {
        const Transfer t = runTransfer(115200, false);
        if (!t.ok) {
            state.SkipWithError("transfer failed");
            return;
        }
        state.SetIterationTime(t.wallSeconds);
        state.counters["exchanges_per_s"] = static_cast<double>(kPieces) / t.wallSeconds;
        reportCpu(state, t);
    }
}
BENCHMARK(BM_TransferUnpaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TransferPaced(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Transfer t = runTransfer(baud, true);
        if (!t.ok) {
            state.SkipWithError("transfer failed");
            return;
        }
        const double wire_bound = static_cast<double>(kPieces) * kBitTimesPerPiece / baud;
        state.SetIterationTime(t.wallSeconds);
        state.counters["wire_bound_s"] = wire_bound;
        state.counters["fraction_of_wire_bound"] = wire_bound / t.wallSeconds;
        reportCpu(state, t);
    }
}
BENCHMARK(BM_TransferPaced)
    ->Arg(921600)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();

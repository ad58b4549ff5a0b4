// Flash transfer speed: a 256 KiB image written through BleClass::loadFileFunc
// (the `update` transfer: one 32-byte flash-write exchange per piece) to the
// adapter simulator, on a pseudo-terminal unless said otherwise.
//
//   BM_TransferUnpaced     exchanges per second and the tool's CPU time per exchange
//   BM_TransferPaced/BAUD  achieved rate as a fraction of the wire bound: each piece
//                          costs a 42-byte command and an 11-byte answer, 530 bit times
//   BM_TransferIdealLine/BAUD  the same over an in-process ideal line: the tool's own
//                          turnaround, with no driver or scheduler in the way
//   BM_PtyExchange/BAUD    the floor under both: bare 42-byte writes and 11-byte answers
//                          over a pseudo-terminal, no tool and no simulator, answered
//                          at once (0) or after the wire time at BAUD
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "aux/console.h"
#include "ble.h"
#include "ideal_line_backend.h"
#include "pty_pair.h"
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

// Writes the image into a window large enough for it, timing the transfer
// alone.
Transfer timeTransfer(BleClass& ble, const std::string& device, int baud) {
    static const std::string file = imageFile();
    // The progress bar is part of the work; its text goes nowhere.
    std::ofstream discard("/dev/null");
    setConsoleStreamForTesting(&discard);
    Transfer result;
    if (ble.connect(device, baud) && ble.test()) {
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

// Through tav_ble_sim on a pseudo-terminal.
Transfer runTransfer(int baud, bool paced) {
    std::vector<std::string> options = {"--baud", std::to_string(baud)};
    if (paced)
        options.push_back("--pace");
    test::SimProcess sim(options);
    BleClass ble;
    return timeTransfer(ble, sim.devicePath(), baud);
}

// Through the in-process ideal line.
Transfer runIdealLineTransfer(int baud) {
    sim::SimConfig config;
    config.baudrate = baud;
    sim::AdapterSimulator adapter(config);
    BleClass ble([&adapter](const std::string& name, int baudrate) {
        return std::make_unique<Port>(std::make_unique<bench::IdealLineBackend>(adapter), name,
                                      baudrate);
    });
    return timeTransfer(ble, "ideal", baud);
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

void reportWireFraction(benchmark::State& state, const Transfer& t, int baud) {
    const double wire_bound = static_cast<double>(kPieces) * kBitTimesPerPiece / baud;
    state.SetIterationTime(t.wallSeconds);
    state.counters["wire_bound_s"] = wire_bound;
    state.counters["fraction_of_wire_bound"] = wire_bound / t.wallSeconds;
}

void BM_TransferPaced(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Transfer t = runTransfer(baud, true);
        if (!t.ok) {
            state.SkipWithError("transfer failed");
            return;
        }
        reportWireFraction(state, t, baud);
        reportCpu(state, t);
    }
}
BENCHMARK(BM_TransferPaced)
    ->Arg(921600)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The tool's own turnaround against the wire, without a driver's or a
// scheduler's wake-ups: the transfer over the in-process ideal line. The
// benchmark thread busy-waits for each answer, so its CPU time is the whole
// time and is not reported.
void BM_TransferIdealLine(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Transfer t = runIdealLineTransfer(baud);
        if (!t.ok) {
            state.SkipWithError("transfer failed");
            return;
        }
        reportWireFraction(state, t, baud);
    }
}
BENCHMARK(BM_TransferIdealLine)
    ->Arg(921600)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Blocks until the descriptor has bytes, then reads what is there.
size_t readSome(int fd, uint8_t* buffer, size_t size) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 1000) <= 0)
        return 0;
    const ssize_t n = ::read(fd, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// The device side: an 11-byte answer to every 42 bytes, held back until
// 'delay' after the command was seen (busy-waiting, as the simulator does
// when pacing).
void answerEvery42(int master, size_t exchanges, double delay) {
    using Clock = std::chrono::steady_clock;
    std::array<uint8_t, 4096> buffer{};
    size_t pending = 0;
    while (exchanges > 0) {
        const size_t n = readSome(master, buffer.data(), buffer.size());
        if (n == 0)
            return;
        const auto due = Clock::now() + std::chrono::duration<double>(delay);
        for (pending += n; pending >= 42 && exchanges > 0; pending -= 42, --exchanges) {
            while (Clock::now() < due) {
            }
            if (::write(master, buffer.data(), 11) != 11)
                return;
        }
    }
}

// Seconds per exchange; none when the pseudo-terminal fails.
std::optional<double> bareExchange(size_t exchanges, double delay) {
    test::PtyPair pty;
    const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return std::nullopt;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    std::thread device(answerEvery42, pty.masterFd(), exchanges, delay);
    const std::array<uint8_t, 42> command{};
    std::array<uint8_t, 64> answer{};
    bool ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; ok && i < exchanges; ++i) {
        ok = ::write(slave, command.data(), command.size()) == 42;
        for (size_t got = 0; ok && got < 11;) {
            const size_t n = readSome(slave, answer.data(), answer.size());
            ok = n > 0;
            got += n;
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(slave);
    device.join();
    if (!ok)
        return std::nullopt;
    return elapsed / static_cast<double>(exchanges);
}

// The floor under the transfer benchmarks: the same exchanges with no tool
// and no simulator, a device thread answering at once (argument 0) or after
// the piece's wire time at BAUD. What this reaches is the most any tool can
// reach over a pseudo-terminal on this machine.
void BM_PtyExchange(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    const double wire = baud > 0 ? kBitTimesPerPiece / baud : 0.0;
    const size_t exchanges = kPieces / 4;
    for (auto _ : state) {
        const std::optional<double> per_exchange = bareExchange(exchanges, wire);
        if (!per_exchange) {
            state.SkipWithError("pseudo-terminal failed");
            return;
        }
        state.SetIterationTime(*per_exchange * static_cast<double>(exchanges));
        state.counters["us_per_exchange"] = *per_exchange * 1e6;
        if (baud > 0)
            state.counters["fraction_of_wire_bound"] = wire / *per_exchange;
    }
}
BENCHMARK(BM_PtyExchange)
    ->Arg(0)
    ->Arg(921600)
    ->Arg(115200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();

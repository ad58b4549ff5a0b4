// tav_ble_sim over a long run: its memory, its dump and how long it takes to
// end after SIGTERM.
//
//   BM_SimLongRun/UPDATES  the simulator, started as a process, takes UPDATES
//                          updates of a 16 KiB image as HCI frames written
//                          straight to its pseudo-terminal (probe, soft reset,
//                          board information, 512 flash writes of 32 bytes, the
//                          update trigger: 516 commands each), then SIGTERM.
//
// Counters:
//   rss_start_kib   VmRSS once the simulator is up
//   rss_warm_kib    VmRSS after the first tenth of the updates
//   rss_end_kib     VmRSS after the last update
//   hwm_kib         VmHWM after the last update
//   exit_ms         SIGTERM to the end of the process, its dump written
//   dump_kib        the size of the dump
//   commands_per_s  commands exchanged per second
//
// TAV_SIM_BENCH_UPDATES="100,8000" sets the update counts (default 100 and
// 1000); TAV_SIM_BENCH_PROGRAM names another build of the simulator to measure.
//
// Under AddressSanitizer freed blocks wait in a quarantine (256 MiB by
// default) before they are used again, which would show as growth: the
// simulator gets quarantine_size_mb=0 added to ASAN_OPTIONS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aux/bytes.h"
#include "aux/checksums.h"

extern char** environ;

namespace tav {
namespace {

using Steady = std::chrono::steady_clock;

constexpr uint16_t kProbe = 0xFF00;
constexpr uint16_t kBoardInfo = 0xFF01;
constexpr uint16_t kFlashWrite = 0xFF02;
constexpr uint16_t kSoftReset = 0xFF03;
constexpr uint16_t kUpdate = 0xFF08;

constexpr size_t kImageSize = 16 * 1024;
constexpr size_t kPiece = 32;
constexpr size_t kPieces = kImageSize / kPiece;
constexpr size_t kCommandsPerUpdate = 4 + kPieces;
// Flash writes sent before their answers are read: well within what the
// pseudo-terminal buffers either way.
constexpr size_t kBatch = 64;
// The default board's window: the image in its last pages.
constexpr uint32_t kImageStart = 0x7C000 - 0x2000 * 2;
constexpr double kReadTimeout = 10.0;

void appendWord(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An HCI command packet of a vendor command: the CRC-16 of the arguments
// ahead of them.
Bytes vendorFrame(uint16_t opcode, const Bytes& arguments) {
    Bytes parameters{0, 0};
    parameters.insert(parameters.end(), arguments.begin(), arguments.end());
    const uint16_t crc = calcSigmaCRC16(CRC16_START, parameters, 2, arguments.size());
    parameters[0] = static_cast<uint8_t>(crc);
    parameters[1] = static_cast<uint8_t>(crc >> 8);
    Bytes frame{0x01, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                static_cast<uint8_t>(parameters.size())};
    frame.insert(frame.end(), parameters.begin(), parameters.end());
    return frame;
}

// The flash writes of one update, kBatch to a string of bytes.
std::vector<Bytes> flashBatches() {
    std::vector<Bytes> batches;
    for (size_t piece = 0; piece < kPieces; ++piece) {
        if (piece % kBatch == 0)
            batches.emplace_back();
        Bytes arguments;
        appendWord(arguments, static_cast<uint32_t>(kImageStart + piece * kPiece));
        for (size_t i = 0; i < kPiece; ++i)
            arguments.push_back(static_cast<uint8_t>((piece * kPiece + i) * 13 + 5));
        const Bytes frame = vendorFrame(kFlashWrite, arguments);
        batches.back().insert(batches.back().end(), frame.begin(), frame.end());
    }
    return batches;
}

// VmRSS or VmHWM of a process, in KiB.
double statusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

std::string simProgram() {
    const char* other = std::getenv("TAV_SIM_BENCH_PROGRAM");
    return other ? other : TAV_SIM_PATH;
}

// The simulator as a child: its standard input a pipe it ends with, its
// device path read from the first line it prints.
class SimChild {
  public:
    SimChild(const std::string& dumpPath) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                env.emplace_back(*e);
        }
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "quarantine_size_mb=0");
        const std::string program = simProgram();
        std::vector<std::string> args{program,  "--stdin-lifetime", "--dump",
                                      dumpPath, "--restart-time",   "0"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start the simulator");
        }
        char c = 0;
        while (::read(stdout_, &c, 1) == 1 && c != '\n')
            device_.push_back(c);
        if (device_.empty())
            throw std::runtime_error("no device path");
    }
    ~SimChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdin_);
        ::close(stdout_);
    }
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& device() const { return device_; }

    // SIGTERM; gives the seconds until the process ended, none when it did
    // not end cleanly.
    std::optional<double> terminate() {
        const Steady::time_point start = Steady::now();
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return seconds;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string device_;
};

// The tool's end of the line, raw.
class Line {
  public:
    explicit Line(const std::string& device) : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        termios tio{};
        if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0)
            throw std::runtime_error("cannot open " + device);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Line() { ::close(fd_); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    void write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("write failed");
            done += static_cast<size_t>(n);
        }
    }

    // Reads until count HCI events have come whole (04, code, length, body).
    void readEvents(size_t count) {
        const Steady::time_point deadline =
            Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                std::chrono::duration<double>(kReadTimeout));
        while (count > 0) {
            while (count > 0 && pending_.size() >= 3 && pending_.size() >= 3u + pending_[2]) {
                pending_.erase(pending_.begin(), pending_.begin() + 3 + pending_[2]);
                count -= 1;
            }
            if (count == 0)
                break;
            if (Steady::now() > deadline)
                throw std::runtime_error("no answer");
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            uint8_t buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                throw std::runtime_error("read failed");
            pending_.insert(pending_.end(), buffer, buffer + n);
        }
    }

    void exchange(const Bytes& bytes, size_t events) {
        write(bytes);
        readEvents(events);
    }

  private:
    int fd_;
    Bytes pending_;
};

void runUpdate(Line& line, const std::vector<Bytes>& batches) {
    // A soft reset or a trigger loses whatever follows it in the same write:
    // each goes alone.
    line.exchange(vendorFrame(kProbe, {}), 1);
    line.exchange(vendorFrame(kSoftReset, {}), 1);
    line.exchange(vendorFrame(kBoardInfo, {}), 1);
    for (const Bytes& batch : batches)
        line.exchange(batch, kBatch);
    Bytes address;
    appendWord(address, kImageStart);
    line.exchange(vendorFrame(kUpdate, address), 1);
}

void BM_SimLongRun(benchmark::State& state) {
    const size_t updates = static_cast<size_t>(state.range(0));
    const std::string dumpPath = "/tmp/tav_sim_long_run_" + std::to_string(::getpid()) + ".json";
    const std::vector<Bytes> batches = flashBatches();
    for (auto _ : state) {
        try {
            SimChild sim(dumpPath);
            const double rssStart = statusKib(sim.pid(), "VmRSS");
            double rssWarm = rssStart;
            const Steady::time_point start = Steady::now();
            {
                Line line(sim.device());
                for (size_t u = 0; u < updates; ++u) {
                    runUpdate(line, batches);
                    if (u + 1 == std::max<size_t>(updates / 10, 1))
                        rssWarm = statusKib(sim.pid(), "VmRSS");
                }
            }
            const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
            state.SetIterationTime(seconds);
            const double rssEnd = statusKib(sim.pid(), "VmRSS");
            const double hwm = statusKib(sim.pid(), "VmHWM");
            const std::optional<double> exit = sim.terminate();
            if (!exit) {
                state.SkipWithError("the simulator did not end cleanly");
                break;
            }
            std::ifstream file(dumpPath);
            const nlohmann::json dump = nlohmann::json::parse(file, nullptr, false);
            if (dump.is_discarded()) {
                state.SkipWithError("the dump is not valid JSON");
                break;
            }
            struct stat st {};
            ::stat(dumpPath.c_str(), &st);
            state.counters["rss_start_kib"] = rssStart;
            state.counters["rss_warm_kib"] = rssWarm;
            state.counters["rss_end_kib"] = rssEnd;
            state.counters["hwm_kib"] = hwm;
            state.counters["exit_ms"] = *exit * 1e3;
            state.counters["dump_kib"] = static_cast<double>(st.st_size) / 1024;
            state.counters["commands_per_s"] =
                static_cast<double>(updates * kCommandsPerUpdate) / seconds;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    ::unlink(dumpPath.c_str());
}

std::vector<int64_t> updateCounts() {
    const char* text = std::getenv("TAV_SIM_BENCH_UPDATES");
    std::vector<int64_t> counts;
    std::stringstream in(text ? text : "100,1000");
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty())
            counts.push_back(std::stoll(item));
    }
    return counts;
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) {
    for (const int64_t updates : tav::updateCounts()) {
        benchmark::RegisterBenchmark("BM_SimLongRun", tav::BM_SimLongRun)
            ->Arg(updates)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

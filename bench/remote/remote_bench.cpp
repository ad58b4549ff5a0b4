// A remote exchange against a local one: the `update` transfer (one 32-byte
// flash-write exchange per piece) of a 64 KiB image to the adapter
// simulator, once on its pseudo-terminal and once through a tav_serial_service
// on 127.0.0.1 relaying that pseudo-terminal; and the service's memory under
// many busy clients.
//
//   BM_RemoteUnpaced          exchanges per second, local and remote, and their ratio
//   BM_Paced/BAUD/REMOTE      transfer against the wire bound with the simulator
//                             paced at BAUD (42-byte command and 11-byte answer, 530
//                             bit times per piece): local (0) and through the service (1)
//   BM_ServiceMemory/CLIENTS  the service's resident memory (VmRSS) idle, and at its
//                             peak while CLIENTS remote ports each write to a device
//                             of their own and read its echo
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aux/console.h"
#include "ble.h"
#include "log/logging.h"
#include "pty_pair.h"
#include "serialport/port.h"
#include "serialport/remote_backend.h"
#include "sim_process.h"

namespace tav {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kImageSize = 64 * 1024;
constexpr size_t kPieces = kImageSize / 32;
constexpr double kBitTimesPerPiece = (42 + 11) * 10;

// The built tav_serial_service as a child process on a free loopback port,
// ended with SIGTERM (and SIGKILL if it overstays) by the destructor.
class ServiceChild {
  public:
    explicit ServiceChild(const std::vector<std::string>& allowed) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> args{TAV_SERIAL_SERVICE_PATH, "--port", "0", "--log-level",
                                      "ERROR"};
        for (const std::string& device : allowed) {
            args.push_back("--allow");
            args.push_back(device);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        port_ = readPort(out[0]);
        ::close(out[0]);
        if (port_.empty()) {
            stop();
            throw std::runtime_error("tav_serial_service printed no port");
        }
    }
    ~ServiceChild() { stop(); }
    ServiceChild(const ServiceChild&) = delete;
    ServiceChild& operator=(const ServiceChild&) = delete;

    std::string host() const { return "127.0.0.1:" + port_; }

    // VmRSS in KiB, from /proc.
    double residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                double kib = 0;
                status >> kib;
                return kib;
            }
        }
        return 0;
    }

  private:
    // "tav_serial_service listening on port N", within 5 s.
    static std::string readPort(int fd) {
        std::string text;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
        while (text.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            char buffer[128];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0)
                return "";
            text.append(buffer, static_cast<size_t>(count));
        }
        const std::string line = text.substr(0, text.find('\n'));
        const size_t space = line.rfind(' ');
        return space == std::string::npos ? "" : line.substr(space + 1);
    }

    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (SteadyClock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string port_;
};

std::string imageFile() {
    const std::string path = "/tmp/tav_remote_bench.bin";
    std::ofstream file(path, std::ios::binary);
    for (size_t i = 0; i < kImageSize; ++i)
        file.put(static_cast<char>(i * 31 + 7));
    return path;
}

// Wall seconds of the transfer alone, or none when it failed.
std::optional<double> timeTransfer(const std::string& portname, int baud) {
    static const std::string file = imageFile();
    std::ofstream discard("/dev/null");  // the progress bar is part of the work
    setConsoleStreamForTesting(&discard);
    std::optional<double> seconds;
    BleClass ble;
    if (ble.connect(portname, baud) && ble.test()) {
        const auto start = SteadyClock::now();
        if (ble.loadFileFunc(file, 0x78000, 0x0, 0x80000, 0x2000)) {
            seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        }
    }
    ble.disconnect();
    setConsoleStreamForTesting(nullptr);
    return seconds;
}

void BM_RemoteUnpaced(benchmark::State& state) {
    for (auto _ : state) {
        test::SimProcess sim({"--baud", "115200"});
        const auto local = timeTransfer(sim.devicePath(), 115200);
        ServiceChild service({sim.devicePath()});
        const auto remote = timeTransfer(sim.devicePath() + "@" + service.host(), 115200);
        if (!local || !remote) {
            state.SkipWithError("transfer failed");
            return;
        }
        state.SetIterationTime(*remote);
        const double pieces = static_cast<double>(kPieces);
        state.counters["local_exchanges_per_s"] = pieces / *local;
        state.counters["remote_exchanges_per_s"] = pieces / *remote;
        state.counters["remote_fraction_of_local"] = *local / *remote;
    }
}
BENCHMARK(BM_RemoteUnpaced)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Paced(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    const bool remote = state.range(1) != 0;
    for (auto _ : state) {
        test::SimProcess sim({"--baud", std::to_string(baud), "--pace"});
        std::optional<ServiceChild> service;
        std::string portname = sim.devicePath();
        if (remote) {
            service.emplace(std::vector<std::string>{sim.devicePath()});
            portname += "@" + service->host();
        }
        const auto seconds = timeTransfer(portname, baud);
        if (!seconds) {
            state.SkipWithError("transfer failed");
            return;
        }
        const double wire_bound = static_cast<double>(kPieces) * kBitTimesPerPiece / baud;
        state.SetIterationTime(*seconds);
        state.counters["wire_bound_s"] = wire_bound;
        state.counters["fraction_of_wire_bound"] = wire_bound / *seconds;
    }
}
BENCHMARK(BM_Paced)
    ->Args({115200, 0})
    ->Args({115200, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The device side of every client: echoes whatever the service writes.
void echoAll(std::vector<std::unique_ptr<test::PtyPair>>& ptys, const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    for (auto& pty : ptys)
        fds.push_back(pollfd{pty->masterFd(), POLLIN, 0});
    uint8_t buffer[4096];
    while (!stop) {
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (const pollfd& fd : fds) {
            if ((fd.revents & POLLIN) == 0)
                continue;
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n > 0 && ::write(fd.fd, buffer, static_cast<size_t>(n)) < 0)
                continue;  // a full line drops the echo; the writes go on
        }
    }
}

// One client: open its device, then write 1 KiB blocks and read back what
// has come, until told to stop.
void busyClient(const std::string& device, const std::string& host, const std::atomic<bool>& stop,
                std::atomic<size_t>& writes) {
    RemoteOptions options;
    options.connectWait = 10.0;
    auto port = makeRemotePort(device, host, options, 921600);
    port->setNetworkResponseTimeout(10.0);
    port->setReadTimeout(0.0);
    if (!port->Open())
        return;
    const Bytes block(1024, 0x5A);
    while (!stop) {
        if (!port->Write(block))
            break;
        writes += 1;
        if (const size_t waiting = port->inWaiting())
            port->Read(waiting);
    }
    port->Close();
}

void BM_ServiceMemory(benchmark::State& state) {
    const auto clients = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<test::PtyPair>> ptys;
        std::vector<std::string> devices;
        for (size_t i = 0; i < clients; ++i) {
            ptys.push_back(std::make_unique<test::PtyPair>());
            devices.push_back(ptys.back()->slavePath());
        }
        ServiceChild service(devices);
        const double idle = service.residentKiB();
        // Each client's thread makes its own event loop, which the log
        // reports at ERROR: expected here.
        log::configure(log::Settings{log::CRITICAL});
        std::atomic<bool> stop{false};
        std::atomic<size_t> writes{0};
        std::thread echo([&] { echoAll(ptys, stop); });
        std::vector<std::thread> threads;
        for (const std::string& device : devices) {
            threads.emplace_back([&, device] { busyClient(device, service.host(), stop, writes); });
        }
        double peak = idle;
        const auto end = SteadyClock::now() + std::chrono::seconds(5);
        while (SteadyClock::now() < end) {
            peak = std::max(peak, service.residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        for (auto& thread : threads)
            thread.join();
        echo.join();
        log::configure(log::Settings{});
        state.SetIterationTime(5.0);
        state.counters["idle_rss_kib"] = idle;
        state.counters["busy_peak_rss_kib"] = peak;
        state.counters["writes_per_s"] = static_cast<double>(writes.load()) / 5.0;
    }
}
BENCHMARK(BM_ServiceMemory)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();

// --at-host: the tool hands its command to tav_serial_service, which runs
// the built tav_ble next to the simulator's pseudo-terminal. What the user
// sees must be what the same command prints on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "aux/interruption.h"
#include "ble.h"
#include "closed_port.h"
#include "delay_proxy.h"
#include "e2e_support.h"
#include "json_events_check.h"
#include "pktav_test_writer.h"
#include "remote/job_messages.h"
#include "remote_service_process.h"
#include "temp_dir.h"
#include "ws_test_server.h"

namespace tav::test {
namespace {

constexpr const char* kImageArg = "@IMAGE@";
constexpr const char* kBootArg = "@BOOT@";
// Services start slowly on a loaded machine under the sanitizers; this is
// a bound on waiting for one, not a figure.
constexpr double kServiceStart = 30.0;
constexpr const char* kLogFormat = "%(levelname)s [%(asctime)s] %(message)s";

std::string bootloaderContainer() {
    PktavImageRecipe recipe;
    for (size_t i = 0; i < 2048; ++i)
        recipe.image.push_back(static_cast<uint8_t>(i * 7));
    const Bytes packed = writePktav(recipe);
    const std::string path = ::testing::TempDir() + "e2e_at_host_boot.pktav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()),
               static_cast<std::streamsize>(packed.size()));
    return path;
}

// The arguments of a row with its files and device filled in.
std::vector<std::string> argumentsFor(const std::vector<std::string>& row,
                                      const std::string& device) {
    std::vector<std::string> args;
    for (const std::string& arg : row) {
        if (arg == kImageArg)
            args.push_back(writeImage("e2e_at_host_app.bin", 4096));
        else if (arg == kBootArg)
            args.push_back(bootloaderContainer());
        else
            args.push_back(arg);
    }
    args.insert(args.end(), {"-d", device});
    return args;
}

// A log with what differs between two runs of one command masked: the
// times, the simulator's device, where the image lay; and without the
// lines the client adds about the job.
std::string comparableLog(std::string log, const std::string& device) {
    static const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})");
    static const std::regex image(R"((/[^ :]*)?/(tav_job\.\d+\.\w+/image|e2e_at_host_app\.bin))");
    static const std::regex jobLine(R"(INFO \[TIME\] job \d+ at [^\n]*\n)");
    for (size_t at = log.find(device); at != std::string::npos; at = log.find(device, at))
        log.replace(at, device.size(), "DEVICE");
    log = std::regex_replace(log, time, "TIME");
    log = std::regex_replace(log, image, "IMAGE");
    return std::regex_replace(log, jobLine, "");
}

// --json events carry the device's name (the -d text: with the service's
// address through --at-host) and the run's time; all else must match.
std::string comparableOutput(std::string out, const std::string& device) {
    static const std::regex seconds(R"("seconds":[0-9.e-]+)");
    static const std::regex service(R"(DEVICE@127\.0\.0\.1:\d+)");
    for (size_t at = out.find(device); at != std::string::npos; at = out.find(device, at))
        out.replace(at, device.size(), "DEVICE");
    out = std::regex_replace(out, service, "DEVICE");
    return std::regex_replace(out, seconds, R"("seconds":S)");
}

struct AtHostCase {
    const char* name;
    std::vector<std::string> args;  // before "-d DEVICE"
    std::vector<std::string> simOptions;
    int status;
    bool masked = false;  // output compared with comparableOutput
};

// The whole table runs locally on the host and through --at-host; the
// service's address is a column so that a row may reach it another way.
class AtHostTable : public EndToEnd, public ::testing::WithParamInterface<AtHostCase> {
  protected:
    // Where the tool reaches the service; the service's own address unless
    // a test puts something between them.
    virtual std::string route(const ServiceProcess& service) { return service.host(); }
};

TEST_P(AtHostTable, PrintsAndLogsWhatTheHostRunPrints) {
    const AtHostCase& c = GetParam();
    const std::vector<std::string> logging{"-dbg", "INFO", "-dbgf", kLogFormat};

    SimProcess localSim(c.simOptions);
    auto localArgs = argumentsFor(c.args, localSim.devicePath());
    localArgs.insert(localArgs.end(), logging.begin(), logging.end());
    const RunResult local = runTool(localArgs);
    ASSERT_EQ(local.status, c.status) << local.out << local.err;

    SimProcess sim(c.simOptions);
    ServiceProcess service({"--allow", sim.devicePath()}, kServiceStart);
    auto remoteArgs = argumentsFor(c.args, sim.devicePath() + "@" + route(service));
    remoteArgs.insert(remoteArgs.end(), logging.begin(), logging.end());
    remoteArgs.push_back("--at-host");
    const RunResult remote = runTool(remoteArgs);

    EXPECT_EQ(remote.status, local.status) << remote.err;
    if (c.masked) {
        EXPECT_EQ(comparableOutput(remote.out, sim.devicePath()),
                  comparableOutput(local.out, localSim.devicePath()));
    } else {
        EXPECT_EQ(remote.out, local.out);  // byte for byte, progress bars included
    }
    EXPECT_EQ(comparableLog(remote.err, sim.devicePath()),
              comparableLog(local.err, localSim.devicePath()));
    EXPECT_NE(remote.err.find("job 1 at " + route(service)), std::string::npos) << remote.err;
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AtHostTable,
    ::testing::Values(
        AtHostCase{"info", {"info"}, {}, 0},
        AtHostCase{"update", {"update", kImageArg}, {"--restart-time", "0.05"}, 0},
        AtHostCase{"se", {"se", kImageArg}, {"--restart-time", "0.05"}, 0},
        AtHostCase{"bootloader", {"bootloader", kBootArg}, {"--restart-time", "0.05"}, 0},
        AtHostCase{"uart", {"uart", "230400"}, {}, 0},
        AtHostCase{"auto_speed", {"info", "-b", "auto"}, {"--baud", "921600", "--strict-baud"}, 0},
        AtHostCase{"radiotest", {"radiotest", "-m", "CARRIER", "-c", "12"}, {}, 0},
        AtHostCase{"json", {"info", "--json"}, {}, 0, true},
        AtHostCase{"refused_trigger", {"update", kImageArg}, {"--refuse-trigger", "update"}, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer long enough to act in: 9600 baud, paced like a real line.
struct SlowUpdate {
    std::string image = writeImage("e2e_at_host_slow.bin", 16384);
    SimProcess sim{{"--baud", "9600", "--pace"}};
    std::vector<std::string> args(const ServiceProcess& service) const {
        return {"update", image,  "-d",       sim.devicePath() + "@" + service.host(),
                "-b",     "9600", "--at-host"};
    }
    // The adapter never heard a trigger, and holds part of the image at most.
    void expectPartialImageOnly() {
        ASSERT_EQ(sim.stop(), 0);
        const auto dump = sim.dump();
        ASSERT_TRUE(dump);
        EXPECT_EQ(countCommands(*dump, BleClass::OPCODE_VENDOR_UPDATE), 0U);
        EXPECT_LT(storedBytes(*dump), 16384U);
    }
};

using AtHostInterrupts = EndToEnd;

// Ctrl-C on the tool interrupts the job on the host the local way: the
// host's step line ends "INTERRUPTED", its log names the signal.
TEST_F(AtHostInterrupts, CtrlCEndsTheTransferOnTheHost) {
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalName(signo));
        SlowUpdate update;
        ServiceProcess service({"--allow", update.sim.devicePath()}, kServiceStart);
        RunOptions options;
        options.interruptAfterOutput = "Writing data ";
        options.interruptSignal = signo;
        options.timeout = 60;
        const RunResult run = runTool(update.args(service), options);
        ASSERT_FALSE(run.timedOut);
        ASSERT_TRUE(run.interruptedAt);
        EXPECT_EQ(run.status, 255);
        const std::string last = stepLine("Writing data", "INTERRUPTED");
        ASSERT_GE(run.out.size(), last.size());
        EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
        // The job is interrupted with SIGINT whatever reached the tool.
        EXPECT_NE(run.err.find("]  Interrupted by SIGINT\n"), std::string::npos) << run.err;
        std::cout << "[ MEASURED ] " << signalName(signo)
                  << " to exit: " << (run.seconds - *run.interruptedAt) * 1000 << " ms\n";
        update.expectPartialImageOnly();
        EXPECT_EQ(service.stop(), 0);
    }
}

// Far from the host, the answer to a cancel comes a round trip after the
// host's own grace at the latest. Here the job outlives its interrupt (its
// wrapper holds the output), so the host kills it when the grace is over:
// the tool waits for that end, and reports it instead of giving up on it.
TEST_F(AtHostInterrupts, CtrlCOverASlowLinkHearsHowTheJobEnded) {
    SlowUpdate update;
    TempDir tools;
    const std::string tool =
        tools.write("tav_ble_wrapper",
                    std::string("#!/bin/sh\ntrap 'sleep 30' INT\n'") + TAV_BLE_PATH + "' \"$@\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ServiceProcess service({"--allow", update.sim.devicePath(), "--tool", tool}, kServiceStart);
    // A round trip of 0.6 s: more than the tool allowed for before, within
    // what a WebSocket handshake may take.
    const bench::DelayProxy far("127.0.0.1", service.port(), std::chrono::milliseconds(300));
    RunOptions options;
    options.interruptAfterOutput = "Writing data ";
    options.timeout = 60;
    std::vector<std::string> args = update.args(service);
    std::replace(args.begin(), args.end(), update.sim.devicePath() + "@" + service.host(),
                 update.sim.devicePath() + "@" + far.host());
    const RunResult run = runTool(args, options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_TRUE(run.interruptedAt) << run.out << run.err;
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("]  Interrupted by SIGINT\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("did not say how it ended"), std::string::npos) << run.err;
    update.expectPartialImageOnly();
    EXPECT_EQ(service.stop(), 0);
}

// The connection goes (here: the service stops) in the middle of a job:
// the tool says so and fails; the job on the host ends the Ctrl-C way.
TEST_F(AtHostInterrupts, ServiceStoppedMidJobCancelsIt) {
    SlowUpdate update;
    auto service = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--allow", update.sim.devicePath()}, kServiceStart);
    std::optional<int> serviceStatus;
    std::chrono::duration<double> stopTook{};
    RunOptions options;
    options.timeout = 60;
    options.whenOutput =
        RunOptions::OutputTrigger{"Writing data ", [&] {
                                      const auto start = std::chrono::steady_clock::now();
                                      serviceStatus = service->stop();
                                      stopTook = std::chrono::steady_clock::now() - start;
                                  }};
    const RunResult run = runTool(update.args(*service), options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("lost the connection to the service at " + service->host()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(serviceStatus, 0);
    EXPECT_LT(stopTook.count(), 3.0);
    update.expectPartialImageOnly();
}

// The client vanishes mid-job (killed: no cancel is sent): the service
// sees the connection go and interrupts the job itself, which frees the
// device long before the transfer would have ended.
TEST_F(AtHostInterrupts, ConnectionCutMidJobCancelsIt) {
    SlowUpdate update;
    ServiceProcess service({"--allow", update.sim.devicePath()}, kServiceStart);
    RunOptions options;
    options.interruptAfterOutput = "Writing data ";
    options.interruptSignal = SIGKILL;
    options.timeout = 60;
    const RunResult cut = runTool(update.args(service), options);
    ASSERT_TRUE(cut.interruptedAt);
    // The transfer alone would hold the device for ~30 s; a cancelled job
    // lets the next one in within its grace period.
    const std::string remote = update.sim.devicePath() + "@" + service.host();
    RunResult next;
    for (int attempt = 0; attempt < 20; ++attempt) {
        next = runTool({"info", "-d", remote, "--at-host"});
        if (next.status == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(next.status, 0) << next.err;
    update.expectPartialImageOnly();
    EXPECT_EQ(service.stop(), 0);
}

// A refused job: the reason on standard error, status 255, and the device
// untouched (the simulator heard nothing).
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // before "-d"; @IMAGE@ a good image
    std::string expected;           // in standard error
    int status = 255;
    const char* device = nullptr;  // instead of the simulator's behind the service
};

class AtHostRefusals : public EndToEnd, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AtHostRefusals, SayWhyAndTouchNothing) {
    const RefusalCase& c = GetParam();
    SimProcess sim;
    ServiceProcess service({"--allow", sim.devicePath()}, kServiceStart);
    auto args = argumentsFor(c.args, c.device ? c.device : sim.devicePath() + "@" + service.host());
    args.push_back("--at-host");
    const RunResult run = runTool(args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(sim.stop(), 0);
    const auto dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_TRUE((*dump)["commands"].empty()) << *dump;
}

std::string fileOfSize(const char* name, size_t size) {
    return replaceFile(::testing::TempDir() + name, std::string(size, 'x'));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AtHostRefusals,
    ::testing::Values(
        RefusalCase{"image_missing",
                    {"update", "/nonexistent/app.bin"},
                    "Cannot use /nonexistent/app.bin as an image: No such file or directory"},
        RefusalCase{"image_empty",
                    {"update", fileOfSize("e2e_at_host_empty.bin", 0)},
                    "as an image: the file is empty"},
        RefusalCase{"image_too_large",
                    {"se", fileOfSize("e2e_at_host_big.bin", BleClass::MAX_IMAGE_FILE_SIZE + 1)},
                    "as an image: larger than 4194304 bytes"},
        RefusalCase{"image_is_a_folder", {"update", "/tmp"}, "as an image: not a regular file"},
        RefusalCase{"log_file_on_the_host_is_kept_here",
                    {"info", "-dbgo", "/nonexistent/dir/log"},
                    "cannot open log file /nonexistent/dir/log"},
        RefusalCase{"bad_option", {"info", "-c", "3"}, "unrecognized arguments: -c", 2},
        RefusalCase{
            "local_device", {"info"}, "--at-host needs a port of a service", 2, "/dev/ttyS0"}),
    [](const auto& info) { return std::string(info.param.name); });

using AtHostServices = EndToEnd;

// A job holds its device as a relayed session does: a second job, or a
// relayed open, is refused while the first runs, and the other way round.
TEST_F(AtHostServices, OneClientPerDeviceAcrossJobsAndRelays) {
    SlowUpdate update;
    ServiceProcess service({"--allow", update.sim.devicePath()}, kServiceStart);
    const std::string remote = update.sim.devicePath() + "@" + service.host();
    RunResult second;
    RunResult relayed;
    RunOptions options;
    options.timeout = 60;
    // While the first job writes: a second job, then a relayed session;
    // then the service stops, which ends the first job.
    options.whenOutput =
        RunOptions::OutputTrigger{"Writing data ", [&] {
                                      second = runTool({"info", "-d", remote, "--at-host"});
                                      relayed = runTool({"info", "-d", remote});
                                      service.stop();
                                  }};
    const RunResult first = runTool(update.args(service), options);
    EXPECT_EQ(first.status, 255);
    EXPECT_EQ(second.status, 255);
    EXPECT_NE(second.err.find("refused the job: device busy"), std::string::npos) << second.err;
    EXPECT_EQ(relayed.status, 255);
    EXPECT_NE(relayed.err.find("Connect port fail"), std::string::npos) << relayed.err;
    update.expectPartialImageOnly();
}

TEST_F(AtHostServices, ServiceWithoutJobsFailsAtOnce) {
    // What a relay-only service answers to any action it does not know.
    WsTestServer relayOnly([](const std::string& request, int) {
        return Reply{{{R"({"response": ")" + actionOf(request) +
                       R"(", "done": false, "reason": "unknown action"})"}}};
    });
    const RunResult run = runTool({"info", "-d", "/dev/ttyUSB0@" + relayOnly.host(), "--at-host"});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("the service at " + relayOnly.host() +
                           " cannot run commands itself (it only relays the port): update it, "
                           "or leave out --at-host"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(relayOnly.received().size(), 1U);  // the job request, nothing more

    ServiceProcess noJobs({"--no-jobs"}, kServiceStart);
    const RunResult refused = runTool({"info", "-d", "/dev/ttyUSB0@" + noJobs.host(), "--at-host"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(refused.err.find("refused the job: jobs are turned off on this service"),
              std::string::npos)
        << refused.err;
}

TEST_F(AtHostServices, TokenAndEnvironmentSwitch) {
    SimProcess sim;
    const std::string tokenFile = ::testing::TempDir() + "e2e_at_host_token";
    std::filesystem::remove(tokenFile);
    std::ofstream(tokenFile) << "s3cret\n";
    std::filesystem::permissions(
        tokenFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ServiceProcess service({"--allow", sim.devicePath(), "--token-file", tokenFile}, kServiceStart);
    const std::string remote = sim.devicePath() + "@" + service.host();
    ::unsetenv("TAV_BLE_TOKEN");
    const RunResult noToken = runTool({"info", "-d", remote, "--at-host"});
    EXPECT_EQ(noToken.status, 255);
    EXPECT_NE(noToken.err.find("401"), std::string::npos) << noToken.err;

    ::setenv("TAV_BLE_TOKEN", "s3cret", 1);
    ::setenv("TAV_BLE_AT_HOST", "1", 1);
    const RunResult run = runTool({"info", "-d", remote, "-dbg", "INFO"});
    ::unsetenv("TAV_BLE_AT_HOST");
    ::unsetenv("TAV_BLE_TOKEN");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("job 1 at " + service.host()), std::string::npos) << run.err;
    EXPECT_EQ(service.stop(), 0);
}

// --json promises one result line, last, on every path: when the job never
// ran its course at the host (nothing reachable, refused, cut off), the
// client writes it, with the reason.
// A host that says what no job says: the tool fails rather than take it for
// success, and nothing the host sends drives the terminal.
struct HostileHostCase {
    const char* name;
    std::vector<std::string> messages;  // after the yes to the job
    int status;
    std::string inErr;
    std::string out;
};

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class AtHostHostileHosts : public EndToEnd,
                           public ::testing::WithParamInterface<HostileHostCase> {};

TEST_P(AtHostHostileHosts, AreNeverTakenAtTheirWord) {
    const HostileHostCase& c = GetParam();
    WsTestServer host([&c](const std::string&, int number) {
        Reply reply;
        if (number == 0) {
            reply.messages.push_back({R"({"response": "job", "done": true, "job": "7"})"});
            for (const std::string& message : c.messages)
                reply.messages.push_back({message});
        }
        return reply;
    });
    RunOptions options;
    options.timeout = 30;
    const RunResult run =
        runTool({"info", "-d", "/dev/ttyUSB0@" + host.host(), "--at-host"}, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AtHostHostileHosts,
    ::testing::Values(
        HostileHostCase{"status_past_a_byte",
                        {jobEndText(256)},
                        255,
                        "ended with status 256, which no program ends with; taking it as failed",
                        ""},
        HostileHostCase{"negative_status", {jobEndText(-1)}, 255, "which no program ends with", ""},
        HostileHostCase{"end_without_a_number",
                        {R"({"job": "end", "status": "0"})"},
                        255,
                        "sent an end without its status",
                        ""},
        HostileHostCase{"escape_sequences",
                        {jobOutputText(bytesOf("title\x1b]0;pwned\x07 done\r\n")),
                         jobLogText(bytesOf("\x1e"
                                            "40\x1e"
                                            "bad\x1b[2J\x1e"
                                            "ERROR bad\x1b[2J\n")),
                         jobEndText(0)},
                        0,
                        "ERROR bad\\x1B[2J\n",
                        "title\\x1B]0;pwned\\x07 done\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct JsonFailureCase {
    const char* name;
    std::vector<std::string> args;  // before "-d"; @IMAGE@ a good image
    enum class Host { Service, Closed, RelayOnly } host = Host::Service;
    bool stopServiceMidJob = false;
    std::string errorPart;         // in the result's `error`
    const char* device = nullptr;  // instead of the simulator's
};

class AtHostJsonFailures : public EndToEnd,
                           public ::testing::WithParamInterface<JsonFailureCase> {};

TEST_P(AtHostJsonFailures, EndWithOneResultLine) {
    const JsonFailureCase& c = GetParam();
    SimProcess sim({"--baud", "9600", "--pace"});
    auto service = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--allow", sim.devicePath()}, kServiceStart);
    const ClosedPort closed;
    WsTestServer relayOnly([](const std::string& request, int) {
        return Reply{{{R"({"response": ")" + actionOf(request) +
                       R"(", "done": false, "reason": "unknown action"})"}}};
    });
    std::string host = service->host();
    if (c.host == JsonFailureCase::Host::Closed)
        host = closed.host();
    if (c.host == JsonFailureCase::Host::RelayOnly)
        host = relayOnly.host();
    auto args = argumentsFor(c.args, (c.device ? c.device : sim.devicePath()) + "@" + host);
    args.insert(args.end(), {"-b", "9600", "--at-host", "--json"});
    RunOptions options;
    options.timeout = 60;
    if (c.stopServiceMidJob)
        options.whenOutput =
            RunOptions::OutputTrigger{R"("type":"progress")", [&] { service->stop(); }};
    const RunResult run = runTool(args, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(schemaProblems(run.out, std::string("at_host_json_") + c.name), "") << run.out;
    const auto events = eventLines(run.out);
    ASSERT_FALSE(events.empty()) << run.err;
    size_t results = 0;
    for (const auto& event : events)
        results += event["type"] == "result";
    EXPECT_EQ(results, 1U) << run.out;
    const auto& result = events.back();
    ASSERT_EQ(result["type"], "result") << run.out;
    EXPECT_EQ(result["command"], c.args.front());
    EXPECT_EQ(result["exit"], 255);
    EXPECT_NE(result.value("error", "").find(c.errorPart), std::string::npos) << result;
    // What the host had written when it was lost from sight, not nothing.
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if ((*event)["type"] == "progress") {
            EXPECT_EQ(result["written"], (*event)["done"]) << run.out;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AtHostJsonFailures,
    ::testing::Values(
        JsonFailureCase{
            "unreachable", {"info"}, JsonFailureCase::Host::Closed, false, "connection refused by"},
        JsonFailureCase{"relay_only",
                        {"info"},
                        JsonFailureCase::Host::RelayOnly,
                        false,
                        "cannot run commands itself"},
        JsonFailureCase{"refused",
                        {"info"},
                        JsonFailureCase::Host::Service,
                        false,
                        "refused the job: ",
                        "/dev/tav_not_offered"},
        JsonFailureCase{"log_format_refused_here",
                        {"info", "-dbgf", "%(message)1001s"},
                        JsonFailureCase::Host::Service,
                        false,
                        "invalid log format: field 'message' asks for a width or precision past "
                        "1000"},
        JsonFailureCase{"image_unreadable",
                        {"update", "/nonexistent/app.bin"},
                        JsonFailureCase::Host::Service,
                        false,
                        "Cannot use /nonexistent/app.bin as an image"},
        JsonFailureCase{"connection_lost",
                        {"update", kImageArg},
                        JsonFailureCase::Host::Service,
                        true,
                        "lost the connection to the service"}),
    [](const auto& info) { return std::string(info.param.name); });

// With -dbgo a failed run repeats its reasons on standard error; a job's
// reasons are the host's log lines at ERROR and above.
TEST_F(AtHostServices, LogFileRunRepeatsTheHostsReasons) {
    SimProcess sim({"--strict-baud"});
    ServiceProcess service({"--allow", sim.devicePath()}, kServiceStart);
    const std::string logFile = ::testing::TempDir() + "e2e_at_host_reasons.log";
    std::filesystem::remove(logFile);
    const RunResult run = runTool({"update", writeImage("e2e_at_host_reasons.bin", 64), "-d",
                                   sim.devicePath() + "@" + service.host(), "-b", "9600", "-dbgo",
                                   logFile, "-dbg", "INFO", "--at-host"});
    EXPECT_EQ(run.status, 255);
    std::ifstream file(logFile);
    const std::string logged{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
    // The host's reason, once in the file and once repeated here; its
    // INFO chatter only in the file.
    EXPECT_NE(logged.find("no answer from the adapter"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\x1e'), std::string::npos);
    EXPECT_NE(run.err.find("no answer from the adapter"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SerialPort.Write"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tav_ble: failed; the log is in " + logFile), std::string::npos)
        << run.err;
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace
}  // namespace tav::test

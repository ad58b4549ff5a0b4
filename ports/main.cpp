// tav_ports [--json] [HOST...]: lists the serial ports of this machine, or of
// the remote serial-port services at HOST[:PORT] (wss://HOST[:PORT] for TLS;
// the token and CA file come from the environment as for remote ports), with
// the USB identities that port aliases ("vidpid:", "uuid:") match against.
// The table takes one host at most; --json takes any number and prints one
// object per line per port, and one per host that could not be asked. Each
// host that could not be asked also gets a line on standard error, and the
// status 1.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "aux/program_arguments.h"
#include "aux/standard_streams.h"
#include "port_json.h"
#include "port_table.h"
#include "tav_version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitHostFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: tav_ports [[wss://]HOST[:PORT]]\n"
    "       tav_ports --json [[wss://]HOST[:PORT]...]\n"
    "       tav_ports --version\n";

struct Request {
    bool json = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> hosts;
    std::string error;
};

Request parse(const std::vector<std::string>& args) {
    Request request;
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            request.help = true;
        } else if (arg == "--version") {
            request.version = true;
        } else if (arg == "--json") {
            request.json = true;
        } else if (arg.starts_with("-")) {
            request.error = "unknown option '" + arg + "'";
        } else {
            request.hosts.push_back(arg);
        }
    }
    if (request.error.empty() && !request.json && request.hosts.size() > 1)
        request.error = "the table lists one host at most; --json takes several";
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    tav::prepareStandardStreams();
    const Request request = parse(tav::programArguments(argc, argv));
    if (!request.error.empty()) {
        std::cerr << "tav_ports: " << request.error << '\n' << kUsage;
        return kExitUsage;
    }
    if (request.help) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (request.version) {
        std::cout << "tav_ports " << tav::TAV_VERSION_TEXT << '\n';
        return kExitOk;
    }
    const tav::PortJsonSources sources = tav::systemPortJsonSources();
    std::vector<std::string> failures;
    if (request.json) {
        tav::PortJsonReport report = tav::portJsonLines(request.hosts, sources);
        std::cout << report.lines;
        failures = std::move(report.failures);
    } else {
        std::optional<std::string> host;
        if (!request.hosts.empty())
            host = request.hosts.front();
        tav::PortTableReport report = tav::portTableReport(host, sources);
        std::cout << report.table;
        if (!report.error.empty())
            failures.push_back(std::move(report.error));
    }
    std::cout.flush();
    for (const std::string& failure : failures)
        std::cerr << "tav_ports: " << failure << '\n';
    return failures.empty() ? kExitOk : kExitHostFailed;
}

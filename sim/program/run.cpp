#include "program/run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <optional>
#include <system_error>

#include "core/adapter_simulator.h"
#include "program/adapter_line.h"
#include "program/dump.h"
#include "program/options.h"
#include "program/serve.h"
#include "serial_api_bridge.h"
#include "tav_version.h"

namespace tav::sim {
namespace {

// SIGTERM, SIGINT and SIGHUP arrive on a descriptor for the driver's loop
// instead of ending the process; on destruction those that came are taken and
// the signals are unblocked again.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        // Blocked, they are read from the descriptor instead of ending us.
        if (::sigprocmask(SIG_BLOCK, &set_, &previous_) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigprocmask");
        }
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            const int error = errno;
            ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
            throw std::system_error(error, std::generic_category(), "signalfd");
        }
    }
    ~StopSignals() {
        // Signals still pending would strike as soon as they are unblocked.
        signalfd_siginfo info{};
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        ::close(fd_);
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int fd() const { return fd_; }

  private:
    sigset_t set_{};
    sigset_t previous_{};
    int fd_ = -1;
};

bool writeDump(const std::string& path, const AdapterSimulator& adapter, std::ostream& err) {
    errno = 0;
    std::ofstream file(path, std::ios::trunc);
    // Streamed: the text is never held whole.
    file << std::setw(2) << dumpJson(adapter) << '\n';
    file.close();
    if (!file) {
        err << "cannot write the dump file " << path << ": "
            << (errno ? std::strerror(errno) : "write failed") << '\n';
        return false;
    }
    return true;
}

// Whether the dump can be written where asked, tried before the session
// starts: a long run whose record could not be kept is found out at once,
// not at its end. Opened for appending, so nothing there is lost yet.
std::optional<std::string> dumpFileProblem(const std::string& path) {
    errno = 0;
    std::ofstream probe(path, std::ios::app);
    if (!probe)
        return errno ? std::strerror(errno) : "cannot be opened";
    return std::nullopt;
}

int serveOptions(const ProgramOptions& options, std::ostream& out, std::ostream& err) {
    // A stopped reader (the test harness) must not end us in the middle of the dump.
    ::signal(SIGPIPE, SIG_IGN);
    if (options.pace) {
        // Wake-ups within microseconds: the default 50 us slack is several
        // byte times at 921600 baud.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    if (options.dumpPath) {
        if (const auto problem = dumpFileProblem(*options.dumpPath)) {
            err << "cannot write the dump file " << *options.dumpPath << ": " << *problem << '\n';
            return kExitFailure;
        }
    }
    AdapterSimulator adapter(options.config);
    adapter.setSerialApiFactory(makeSerialApiFactory(options.serialApi, options.serialApiFaults));
    const StopSignals signals;
    StopReason reason;
    {
        AdapterLine line(options.config.baudrate, options.linkPath, out);
        reason =
            serve(line, adapter,
                  ServeOptions{options.pace, options.stdinLifetime, options.config.strictLineSpeed},
                  signals.fd());
    }
    const bool dumped = !options.dumpPath || writeDump(*options.dumpPath, adapter, err);
    if (reason == StopReason::LineFailed) {
        err << "the pseudo-terminal failed\n";
        return kExitFailure;
    }
    return dumped ? kExitOk : kExitFailure;
}

}  // namespace

int runProgram(const std::string& program, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
    const ParsedOptions parsed = parseOptions(args);
    if (!parsed.options) {
        err << program << ": " << parsed.error << "\nTry '" << program << " --help'.\n";
        return kExitUsage;
    }
    if (parsed.options->help) {
        out << usageText(program);
        return kExitOk;
    }
    if (parsed.options->version) {
        out << "tav_ble_sim " << TAV_VERSION_TEXT << '\n';
        return kExitOk;
    }
    try {
        return serveOptions(*parsed.options, out, err);
    } catch (const std::exception& e) {
        err << program << ": " << e.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace tav::sim

#include "process_signals.h"

#include <signal.h>

#include <array>

#include "serialport/line_state.h"

namespace tav::cli {
namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array kFatalSignals{SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// A signal handler can reach nothing else; set once before any handler is.
Interruption* g_interruption = nullptr;
// What each fatal signal did before us (a sanitizer's report, or the
// default), so that dying still happens their way.
std::array<struct sigaction, kFatalSignals.size()> g_previous{};

void dieOf(int signo) {
    restoreOpenLines();
    signal(signo, SIG_DFL);
    raise(signo);
}

extern "C" void onStopSignal(int signo) {
    if (g_interruption->raised()) {
        dieOf(signo);  // the user insists
        return;
    }
    g_interruption->raise(signo);
}

// A reader that has gone (`| head`) makes every later write to standard
// output fail: the run stops as if interrupted, once, instead of dying in
// the middle of a transfer; the writes themselves then fail with EPIPE.
extern "C" void onOutputClosed(int signo) {
    if (!g_interruption->raised()) {
        g_interruption->raise(signo);
    }
}

extern "C" void onFatalSignal(int signo, siginfo_t* info, void*) {
    restoreOpenLines();
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == signo) {
            sigaction(signo, &g_previous[i], nullptr);
        }
    }
    // A fault repeats when the handler returns and reaches the previous
    // handler with its own context; a sent signal has to be sent again.
    if (info->si_code <= 0 || signo == SIGQUIT || signo == SIGABRT) {
        raise(signo);
    }
}

}  // namespace

Interruption& installSignalHandlers() {
    if (!g_interruption) {
        g_interruption = new Interruption;  // never destroyed, see the header
    }
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (const int signo : kStopSignals) {
        sigaction(signo, &stop, nullptr);
    }
    struct sigaction closed {};
    closed.sa_handler = onOutputClosed;
    sigemptyset(&closed.sa_mask);
    sigaction(SIGPIPE, &closed, nullptr);
    struct sigaction fatal {};
    fatal.sa_sigaction = onFatalSignal;
    fatal.sa_flags = SA_SIGINFO;
    sigemptyset(&fatal.sa_mask);
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        sigaction(kFatalSignals[i], &fatal, &g_previous[i]);
    }
    return *g_interruption;
}

}  // namespace tav::cli

#include "process_signals.h"

#include <windows.h>

#include <csignal>

namespace tav::cli {
namespace {

// When the console window is closed (or the user logs off), Windows ends the
// process as soon as the handler returns, and at the latest after 5 seconds;
// the handler holds on a little so that the flow can close its port first.
// The process ends sooner when the flow is done: returning from main ends it.
constexpr DWORD kCloseGraceMillis = 3000;

// The handler runs on a thread of its own and can reach nothing else; set
// once before it is installed.
Interruption* g_interruption = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (g_interruption->raised()) {
                return FALSE;  // the user insists: the default handler ends the process
            }
            g_interruption->raise(SIGINT);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_interruption->raise(SIGTERM);
            ::Sleep(kCloseGraceMillis);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

Interruption& installSignalHandlers() {
    if (!g_interruption) {
        g_interruption = new Interruption;  // never destroyed, see the header
        ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    }
    return *g_interruption;
}

}  // namespace tav::cli

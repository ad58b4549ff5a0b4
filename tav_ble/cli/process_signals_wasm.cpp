#include <emscripten.h>
#include <signal.h>

#include "process_signals.h"

// The page has no signals: its Cancel button calls tavBleCancel(), which
// raises the run's interruption as Ctrl-C does. The bridge settles the
// promise the run is waiting on, so the wait under way ends at once.
namespace tav::cli {
namespace {

Interruption* g_interruption = nullptr;

}  // namespace

Interruption& installSignalHandlers() {
    if (!g_interruption) {
        g_interruption = new Interruption;  // one module instance, one run
    }
    return *g_interruption;
}

}  // namespace tav::cli

extern "C" EMSCRIPTEN_KEEPALIVE void tavBleCancel() {
    tav::cli::installSignalHandlers().raise(SIGINT);
}

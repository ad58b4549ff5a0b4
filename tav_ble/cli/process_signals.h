// How the tool's process meets signals. SIGINT, SIGTERM and SIGHUP raise the
// run's interruption, so the flow under way ends its exchange, closes its
// port (putting the line back as it found it) and reports; a second one
// while the first is still being handled ends the process at once. SIGPIPE
// (standard output closed by its reader) raises it too, and only once: the
// run ends as interrupted instead of dying mid-transfer. Signals
// that end the process (SIGQUIT, a crash, an abort) first put back the
// setup of every serial line still open. On Windows the console's Ctrl-C and
// Ctrl-Break raise it as SIGINT, and closing the console window, logging off
// or shutting down as SIGTERM.
#pragma once

#include "aux/interruption.h"

namespace tav::cli {

// Installs the handlers for the whole process and returns the interruption
// they raise. It lives until the process ends (a signal may come at any time,
// even while static objects are being destroyed).
Interruption& installSignalHandlers();

}  // namespace tav::cli

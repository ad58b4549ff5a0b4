#include "aux/interruption.h"

#include <signal.h>

namespace tav {

const char* signalName(int signo) noexcept {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
// Windows knows none of these: its console events arrive as SIGINT and
// SIGTERM, and a write to a closed pipe fails without a signal.
#ifdef SIGHUP
        case SIGHUP:
            return "SIGHUP";
#endif
#ifdef SIGQUIT
        case SIGQUIT:
            return "SIGQUIT";
#endif
#ifdef SIGPIPE
        case SIGPIPE:
            return "SIGPIPE";
#endif
        default:
            return "a signal";
    }
}

const char* signalCause(int signo) noexcept {
#ifdef SIGPIPE
    if (signo == SIGPIPE)
        return ": the standard output was closed before the run ended";
#endif
    (void)signo;
    return "";
}

}  // namespace tav

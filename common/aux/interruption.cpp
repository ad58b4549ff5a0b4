#include "aux/interruption.h"

#include <signal.h>

namespace tav {

const char* signalName(int signo) noexcept {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
// Windows knows neither: its console events arrive as SIGINT and SIGTERM.
#ifdef SIGHUP
        case SIGHUP:
            return "SIGHUP";
#endif
#ifdef SIGQUIT
        case SIGQUIT:
            return "SIGQUIT";
#endif
        default:
            return "a signal";
    }
}

}  // namespace tav

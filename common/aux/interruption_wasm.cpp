#include "aux/interruption.h"

#include <signal.h>

#include "aux/web_wait.h"

// The page's Cancel raises the interruption between two awaits of the run
// (the module has the thread only while no promise is pending), so there is
// no descriptor to wake: a wait in progress ends through the bridge, which
// settles its promise early on Cancel.
namespace tav {

Interruption::Interruption() = default;

Interruption::~Interruption() = default;

void Interruption::raise(int signo) noexcept {
    signal_.store(signo == 0 ? SIGINT : signo);
}

void Interruption::clear() noexcept {
    signal_.store(0);
}

bool Interruption::waitRaised(double seconds) const noexcept {
    if (!raised())
        webSleep(seconds, true);
    return raised();
}

}  // namespace tav

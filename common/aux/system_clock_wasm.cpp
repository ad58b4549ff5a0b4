#include <emscripten.h>

#include "aux/clock.h"
#include "aux/interruption.h"
#include "aux/web_wait.h"

namespace tav {
namespace {

// The page's clock: performance.now(), and sleeps that give the thread back
// to the browser.
class PageClock final : public RealTimeClock {
  public:
    double now() override { return emscripten_get_now() / 1000.0; }
    void sleep(double seconds) override { webSleep(seconds, false); }
};

}  // namespace

Clock& systemClock() {
    static PageClock clock;
    return clock;
}

}  // namespace tav

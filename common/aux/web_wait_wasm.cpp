/*
 * Bridges webSleep to the page's JavaScript sleep, passing the flag and the result as ints.
 */
#include "aux/web_wait.h"

#include <emscripten.h>

// clang-format off
EM_ASYNC_JS(int, tav_web_sleep, (double seconds, int endOnCancel), {
    return await Module.tavWeb.sleep(seconds, endOnCancel !== 0);
});
// clang-format on

namespace tav {

bool webSleep(double seconds, bool endOnCancel) {
    // Zero, negative and NaN durations all reach the page as 0.
    return tav_web_sleep(seconds > 0 ? seconds : 0, endOnCancel ? 1 : 0) != 0;
}

}  // namespace tav

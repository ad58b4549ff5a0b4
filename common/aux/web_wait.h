// Waiting in the web version: the module runs on the page's own thread, so a
// wait must hand the thread back to the browser (its events, the serial
// stream, the Cancel button) and resume later. Each wait awaits a promise of
// the page's bridge (web/page/tav_web.js) through Asyncify.
#pragma once

namespace tav {

// Sleeps for seconds; with endOnCancel, ends early once the page's Cancel
// has been pressed. True when it ended on Cancel.
bool webSleep(double seconds, bool endOnCancel);

}  // namespace tav

/*
 * Takes at most 32 return addresses of the calling thread and joins their symbol texts; the
 * strings share one block, so one free suffices.
 */
#include "queues/thread_report.h"

#include <execinfo.h>

#include <cstdlib>

namespace tav {

std::string callStackText() {
    void* frames[32];
    const int count = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return "(no call stack)";
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\n  ";
        text += symbols[i];
    }
    std::free(symbols);
    return text;
}

}  // namespace tav

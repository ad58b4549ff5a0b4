#include "queues/thread_report.h"

#include <windows.h>

#include <cstdio>

namespace tav {
namespace {

constexpr DWORD kFrames = 32;

}  // namespace

// Return addresses only: the released programs carry no symbols to name
// them (x86_64-w64-mingw32-addr2line on an unstripped build does).
std::string callStackText() {
    void* frames[kFrames];
    const USHORT count = ::RtlCaptureStackBackTrace(0, kFrames, frames, nullptr);
    std::string text;
    for (USHORT i = 0; i < count; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\n  %p", frames[i]);
        text += line;
    }
    return count == 0 ? "(no call stack)" : text;
}

}  // namespace tav

#include "aux/standard_streams.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "aux/redraw_pacer.h"
#include "aux/wide_text.h"

namespace tav {
namespace {

// Far more than a line or a redraw: a flush point comes long before it.
constexpr size_t kBufferLimit = 64 * 1024;

// The length of text without an incomplete UTF-8 sequence at its end, which
// waits for the rest: a console given half a character shows U+FFFD.
size_t completeUtf8Length(std::string_view text) {
    // A sequence is at most 4 bytes: look back at most 3 for its lead byte.
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: the lead is further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? text.size() - back : text.size();
    }
    return text.size();
}

// Text for a file or a pipe as the C runtime's text mode wrote it, which
// Windows programs and users expect: CR LF at each line's end.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// A stream buffer on one of the process's standard handles. Threads share
// the standard streams (a worker's log record, the main thread's output),
// hence the lock. A console's redraws are paced (see RedrawPacer): one held
// back goes out with the next text, or from a thread of the buffer's own
// once it is due.
class StandardHandleBuffer : public std::streambuf {
  public:
    explicit StandardHandleBuffer(HANDLE handle) : handle_(handle) {
        DWORD mode = 0;
        console_ = ::GetConsoleMode(handle, &mode) != 0;
        // A terminal that is not Windows' console (Wine run from a Linux
        // terminal, a serial console) pays for each write as well.
        paced_ = console_ || ::GetFileType(handle) == FILE_TYPE_CHAR;
    }

    // On the way out nothing waits any longer.
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        writePending();
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        pending_.push_back(traits_type::to_char_type(c));
        if (pending_.size() >= kBufferLimit)
            writePending();
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::lock_guard lock(mutex_);
        pending_.append(text, static_cast<size_t>(count));
        if (pending_.size() >= kBufferLimit)
            writePending();
        return count;
    }

    int sync() override {
        std::lock_guard lock(mutex_);
        if (paced_ && !finished_ && !pacer_.writeNow(pending_, RedrawPacer::Clock::now())) {
            holdBack();
            return 0;
        }
        return writePending() ? 0 : -1;
    }

  private:
    // Called with the lock held.
    bool writePending() {
        held_ = false;
        if (pending_.empty())
            return true;
        pacer_.wrote(RedrawPacer::Clock::now());
        if (console_)
            return writeConsole();
        const bool written = writeBytes(withCrLf(pending_));
        pending_.clear();
        return written;
    }

    // Wakes the writer only for the first redraw held since the last write:
    // a wake-up costs a call into the system (into Wine's server, there),
    // which once per redraw would cost more than the writes saved.
    void holdBack() {
        if (held_)
            return;
        held_ = true;
        if (!writer_.joinable())
            writer_ = std::thread([this] { writeHeldRedraws(); });
        wake_.notify_one();
    }

    // Never ends: the buffer lives as long as the process.
    void writeHeldRedraws() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return held_; });
            wake_.wait_until(lock, pacer_.due(), [this] { return !held_; });
            if (held_ && RedrawPacer::Clock::now() >= pacer_.due())
                writePending();
        }
    }

    // WriteConsoleW takes UTF-16; a console's code page (often 437 or 850)
    // would turn UTF-8 bytes into mojibake.
    bool writeConsole() {
        const size_t complete = completeUtf8Length(pending_);
        const std::wstring text = wideFromUtf8(std::string_view(pending_).substr(0, complete));
        pending_.erase(0, complete);
        size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 15));
            if (!::WriteConsoleW(handle_, text.data() + done, chunk, &written, nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    }

    // A pipe or a file gets the UTF-8 bytes as they are. A reader that went
    // away fails the write; what was pending is dropped, as a closed pipe
    // drops it anyway.
    bool writeBytes(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
            if (!::WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    }

    HANDLE handle_;
    bool console_ = false;
    bool paced_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    RedrawPacer pacer_;
    bool held_ = false;
    bool finished_ = false;
    std::thread writer_;
};

StandardHandleBuffer* g_output = nullptr;
StandardHandleBuffer* g_error = nullptr;

void finishBuffers() {
    for (StandardHandleBuffer* buffer : {g_output, g_error}) {
        if (buffer)
            buffer->finish();
    }
}

StandardHandleBuffer* replaceBuffer(std::ostream& stream, DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;  // no such stream (a program started without one): as the runtime has it
    // Never destroyed: the runtime flushes the streams on its way out, after
    // every object of ours is gone.
    auto* buffer = new StandardHandleBuffer(handle);
    stream.rdbuf(buffer);
    return buffer;
}

}  // namespace

void prepareStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    g_output = replaceBuffer(std::cout, STD_OUTPUT_HANDLE);
    g_error = replaceBuffer(std::cerr, STD_ERROR_HANDLE);
    // Before the runtime's last flush: what is held back goes out too.
    std::atexit(finishBuffers);
}

}  // namespace tav

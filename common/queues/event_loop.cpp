#include "queues/event_loop.h"

#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "log/logging.h"

namespace tav {
namespace {

// Dynamic initialisation runs before main, on the process's first thread.
const std::thread::id kFirstThread = std::this_thread::get_id();

struct ThreadLoops {
    std::unique_ptr<boost::asio::io_context> owned;  // made here on first request
    boost::asio::io_context* current = nullptr;
};

ThreadLoops& threadLoops() {
    thread_local ThreadLoops loops;
    return loops;
}

std::string threadName() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
        return "unnamed";
    }
    return name;
}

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

}  // namespace

boost::asio::io_context& tavSyncEventLoop() {
    ThreadLoops& loops = threadLoops();
    if (loops.current == nullptr) {
        if (std::this_thread::get_id() != kFirstThread && log::enabled(log::ERROR)) {
            log::error("*** (Thread:" + threadName() + ") New event loop:" + callStackText());
        }
        loops.owned = std::make_unique<boost::asio::io_context>(1);
        loops.current = loops.owned.get();
    }
    return *loops.current;
}

ThreadEventLoopGuard::ThreadEventLoopGuard(boost::asio::io_context& loop)
    : previous_(threadLoops().current) {
    threadLoops().current = &loop;
}

ThreadEventLoopGuard::~ThreadEventLoopGuard() {
    threadLoops().current = previous_;
}

}  // namespace tav

/*
 * Gives each thread a current io_context through thread-local state, so no locking is needed.
 * tavSyncEventLoop makes one only when none is set, and ThreadEventLoopGuard overrides it for a
 * scope.
 */
#include "queues/event_loop.h"

#include <memory>
#include <string>
#include <thread>

#include "log/logging.h"
#include "queues/thread_report.h"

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

}  // namespace

boost::asio::io_context& tavSyncEventLoop() {
    ThreadLoops& loops = threadLoops();
    if (loops.current == nullptr) {
        // Checked first so that the call stack text is built only if it will be logged.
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
    // Guards must end on their own thread, in reverse order, or a stale pointer is restored.
    threadLoops().current = previous_;
}

}  // namespace tav

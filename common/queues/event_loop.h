// Each thread's own event loop: an Asio io_context that code on that thread
// runs to completion when it needs cooperative work done (the host
// information exchange) and that a remote port's worker makes its own.
#pragma once

#include <boost/asio/io_context.hpp>

namespace tav {

// The calling thread's current event loop, created when missing. The first
// thread of the process gets one silently; any other thread that has not set
// one gets a new loop and an error record naming the thread and the call
// stack, since such a thread usually should have set up its own.
boost::asio::io_context& tavSyncEventLoop();

// Makes loop the calling thread's current event loop for the guard's
// lifetime; the previous one comes back afterwards. The loop is the caller's.
class ThreadEventLoopGuard {
  public:
    explicit ThreadEventLoopGuard(boost::asio::io_context& loop);
    ~ThreadEventLoopGuard();
    ThreadEventLoopGuard(const ThreadEventLoopGuard&) = delete;
    ThreadEventLoopGuard& operator=(const ThreadEventLoopGuard&) = delete;

  private:
    boost::asio::io_context* previous_;
};

}  // namespace tav

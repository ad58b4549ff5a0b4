// Wakes a coroutine that waits on an io_context from any thread. A wake that
// comes before the wait is kept, not lost: the next wait returns at once.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace tav {

class LoopWakeup {
  public:
    explicit LoopWakeup(boost::asio::io_context& loop) : loop_(loop), timer_(loop) {}
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;

    // Any thread. The wake-up runs on the loop, so the object must outlive
    // the loop's next run (handlers posted to a loop that no longer runs are
    // never called).
    void notify() {
        boost::asio::post(loop_, [this] {
            pending_ = true;
            timer_.cancel();
        });
    }

    // The loop's thread, one waiter at a time: returns on a wake-up, one
    // kept from before, or after limit.
    boost::asio::awaitable<void> wait(std::chrono::milliseconds limit) {
        if (!pending_) {
            timer_.expires_after(limit);
            co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        pending_ = false;
    }

  private:
    boost::asio::io_context& loop_;
    boost::asio::steady_timer timer_;
    bool pending_ = false;  // touched on the loop's thread only
};

}  // namespace tav

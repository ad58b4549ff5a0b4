// Queues shared between a caller's thread and an event loop's tasks. Each
// queue is paired with its own mutex, owned (with the queue) by the caller of
// these operations; the mutex is held for one plain operation on the sequence
// and never across a wait, so the tasks of a loop and an ordinary thread can
// share it without either one stalling the other.
//
// Two families work on the same pairs: the cooperative one (tavAsync*) for
// coroutines on an Asio event loop, and the blocking one (tavSync*) for a
// thread that runs no loop at the moment. A push wakes a blocking pop that
// waits on the same queue at once.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "aux/clock.h"
#include "aux/interruption.h"

namespace tav {

// A queue and the condition its pushes signal; guarded, like the sequence,
// by the mutex it is paired with. Not copyable (the condition is not).
template <class T>
class TavBuff : public std::deque<T> {
  public:
    using std::deque<T>::deque;
    std::condition_variable arrived;
};

// The longest a blocking pop goes without looking at its stop and its
// deadline; items wake it at once.
inline constexpr double TAV_POP_POLL_SECONDS = 0.01;
inline constexpr double TAV_POP_DEFAULT_TIMEOUT = 2.0;

namespace queue_detail {

// Items of a range passed as an rvalue are moved in, others copied: a large
// value (a JSON message) need not be copied on its way through a queue.
template <class T, std::ranges::input_range R>
void push(std::mutex& lk, TavBuff<T>& buff, R&& data) {
    {
        std::lock_guard hold(lk);
        if constexpr (std::is_rvalue_reference_v<R&&>) {
            buff.insert(buff.end(), std::make_move_iterator(std::ranges::begin(data)),
                        std::make_move_iterator(std::ranges::end(data)));
        } else {
            buff.insert(buff.end(), std::ranges::begin(data), std::ranges::end(data));
        }
    }
    buff.arrived.notify_all();
}

template <class T>
size_t size(std::mutex& lk, const TavBuff<T>& buff) {
    std::lock_guard hold(lk);
    return buff.size();
}

template <class T>
void clear(std::mutex& lk, TavBuff<T>& buff) {
    std::lock_guard hold(lk);
    buff.clear();
}

// The sz oldest items, or none (and nothing removed) when fewer are queued.
template <class T>
std::optional<std::vector<T>> pop(std::mutex& lk, TavBuff<T>& buff, size_t sz) {
    std::lock_guard hold(lk);
    if (buff.size() < sz) {
        return std::nullopt;
    }
    const auto end = buff.begin() + static_cast<std::ptrdiff_t>(sz);
    std::vector<T> items(std::make_move_iterator(buff.begin()), std::make_move_iterator(end));
    buff.erase(buff.begin(), end);
    return items;
}

// Waits on the queue's condition until it holds sz items or seconds of real
// time have passed.
template <class T>
void awaitItems(std::mutex& lk, TavBuff<T>& buff, size_t sz, double seconds) {
    std::unique_lock hold(lk);
    buff.arrived.wait_for(hold, std::chrono::duration<double>(seconds),
                          [&] { return buff.size() >= sz; });
}

}  // namespace queue_detail

// Cooperative family: each takes the lock, does its work and releases it
// before it completes; none of them suspends while holding the lock.

// data must outlive the push (it is awaited at once by its caller); an
// rvalue range is moved from.
template <class T, std::ranges::input_range R>
boost::asio::awaitable<void> tavAsyncPushToBuff(std::mutex& lk, TavBuff<T>& buff, R&& data) {
    queue_detail::push(lk, buff, std::forward<R>(data));
    co_return;
}

template <class T>
boost::asio::awaitable<size_t> tavAsyncBuffSize(std::mutex& lk, const TavBuff<T>& buff) {
    co_return queue_detail::size(lk, buff);
}

template <class T>
boost::asio::awaitable<void> tavAsyncClearBuff(std::mutex& lk, TavBuff<T>& buff) {
    queue_detail::clear(lk, buff);
    co_return;
}

template <class T>
boost::asio::awaitable<std::optional<std::vector<T>>> tavAsyncPopFromBuff(std::mutex& lk,
                                                                          TavBuff<T>& buff,
                                                                          size_t sz = 1) {
    co_return queue_detail::pop(lk, buff, sz);
}

// Blocking family: the same operations under the same lock, for a thread
// that runs no event loop at the moment.

template <class T, std::ranges::input_range R>
void tavSyncPushToBuff(std::mutex& lk, TavBuff<T>& buff, R&& data) {
    queue_detail::push(lk, buff, std::forward<R>(data));
}

template <class T>
size_t tavSyncBuffSize(std::mutex& lk, const TavBuff<T>& buff) {
    return queue_detail::size(lk, buff);
}

template <class T>
void tavSyncClearBuff(std::mutex& lk, TavBuff<T>& buff) {
    queue_detail::clear(lk, buff);
}

// Waits until buff holds at least sz items or timeout seconds have passed;
// returns exactly the sz oldest items, or none with nothing taken. The queue
// is looked at once before any wait, even with a timeout of 0 or less; sz 0
// gives an empty list at once. Counting and taking are separate holds of the
// lock, which is safe because each queue has a single consumer. A raised
// stop ends the wait early, with nothing taken, as a timeout does; it is
// noticed within TAV_POP_POLL_SECONDS.
//
// The clock decides the deadline. On the system clock the pop waits on the
// queue's condition, so a push wakes it at once. Any other clock's time need
// not be real (tests run seconds in microseconds on one), so the pop then
// sleeps on that clock in steps of TAV_POP_POLL_SECONDS and looks again.
template <class T>
std::optional<std::vector<T>> tavSyncPopFromBuff(std::mutex& lk, TavBuff<T>& buff, size_t sz = 1,
                                                 double timeout = TAV_POP_DEFAULT_TIMEOUT,
                                                 Clock& clock = systemClock(),
                                                 const Interruption* stop = nullptr) {
    const bool realTime = &clock == &systemClock();
    const double deadline = clock.now() + timeout;
    while (true) {
        if (tavSyncBuffSize(lk, buff) >= sz) {
            return queue_detail::pop(lk, buff, sz);
        }
        if (!realTime) {
            if (clock.sleepUnless(TAV_POP_POLL_SECONDS, stop) || clock.now() > deadline) {
                return std::nullopt;
            }
            continue;
        }
        const double left = deadline - clock.now();
        if ((stop && stop->raised()) || left < 0) {
            return std::nullopt;
        }
        queue_detail::awaitItems(lk, buff, sz, std::min(TAV_POP_POLL_SECONDS, left));
    }
}

}  // namespace tav

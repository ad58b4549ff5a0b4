// Queues shared between a caller's thread and an event loop's tasks. Each
// queue is paired with its own mutex, owned (with the queue) by the caller of
// these operations; the mutex is held for one plain operation on the sequence
// and never across a wait, so the tasks of a loop and an ordinary thread can
// share it without either one stalling the other.
//
// Two families work on the same pairs: the cooperative one (tavAsync*) for
// coroutines on an Asio event loop, and the blocking one (tavSync*) for a
// thread that runs no loop at the moment.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <ranges>
#include <vector>

#include "aux/clock.h"

namespace tav {

template <class T>
using TavBuff = std::deque<T>;

// How often a blocking pop looks at its queue.
inline constexpr double TAV_POP_POLL_SECONDS = 0.01;
inline constexpr double TAV_POP_DEFAULT_TIMEOUT = 2.0;

namespace queue_detail {

template <class T, std::ranges::input_range R>
void push(std::mutex& lk, TavBuff<T>& buff, const R& data) {
    std::lock_guard hold(lk);
    buff.insert(buff.end(), std::ranges::begin(data), std::ranges::end(data));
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

}  // namespace queue_detail

// Cooperative family: each takes the lock, does its work and releases it
// before it completes; none of them suspends while holding the lock.

template <class T, std::ranges::input_range R>
boost::asio::awaitable<void> tavAsyncPushToBuff(std::mutex& lk, TavBuff<T>& buff, const R& data) {
    queue_detail::push(lk, buff, data);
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
void tavSyncPushToBuff(std::mutex& lk, TavBuff<T>& buff, const R& data) {
    queue_detail::push(lk, buff, data);
}

template <class T>
size_t tavSyncBuffSize(std::mutex& lk, const TavBuff<T>& buff) {
    return queue_detail::size(lk, buff);
}

template <class T>
void tavSyncClearBuff(std::mutex& lk, TavBuff<T>& buff) {
    queue_detail::clear(lk, buff);
}

// Waits until buff holds at least sz items or timeout seconds have passed,
// looking every TAV_POP_POLL_SECONDS; returns exactly the sz oldest items, or
// none with nothing taken. The queue is looked at once before the first
// pause, even with a timeout of 0 or less; sz 0 gives an empty list at once.
// Counting and taking are separate holds of the lock, which is safe because
// each queue has a single consumer. A raised stop ends the wait early, with
// nothing taken, as a timeout does.
template <class T>
std::optional<std::vector<T>> tavSyncPopFromBuff(std::mutex& lk, TavBuff<T>& buff, size_t sz = 1,
                                                 double timeout = TAV_POP_DEFAULT_TIMEOUT,
                                                 Clock& clock = systemClock(),
                                                 const Interruption* stop = nullptr) {
    const double deadline = clock.now() + timeout;
    while (true) {
        if (tavSyncBuffSize(lk, buff) >= sz) {
            return queue_detail::pop(lk, buff, sz);
        }
        if (clock.sleepUnless(TAV_POP_POLL_SECONDS, stop) || clock.now() > deadline) {
            return std::nullopt;
        }
    }
}

}  // namespace tav

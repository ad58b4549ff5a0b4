// The locked queues shared by a remote port's caller thread and its worker.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aux/interruption.h"
#include "log_capture.h"
#include "queues/event_loop.h"
#include "queues/locked_queue.h"
#include "test_clocks.h"

namespace tav::test {
namespace {

using Items = std::vector<std::string>;

// Passing its own clock to each pop makes the wait countable: the clock counts the pauses and can
// run a hook in a chosen one, so a test can push mid-wait without a second thread. Each test gets
// a fresh lock, queue and clock, so the counts start from zero.
struct QueueFixture : ::testing::Test {
    std::mutex lock;
    TavBuff<std::string> queue;
    HookedClock clock;

    std::optional<Items> pop(size_t sz, double timeout) {
        return tavSyncPopFromBuff(lock, queue, sz, timeout, clock);
    }
};

TEST_F(QueueFixture, PushesAppendInOrderAndEmptyPushChangesNothing) {
    tavSyncPushToBuff(lock, queue, Items{"a", "b"});
    tavSyncPushToBuff(lock, queue, Items{});
    tavSyncPushToBuff(lock, queue, Items{"c"});
    EXPECT_EQ(tavSyncBuffSize(lock, queue), 3u);
    // Asking for exactly the three queued items lets a zero timeout succeed, because the queue is
    // looked at before the deadline matters.
    EXPECT_EQ(pop(3, 0.0), (Items{"a", "b", "c"}));
    EXPECT_EQ(tavSyncBuffSize(lock, queue), 0u);
}

TEST_F(QueueFixture, ShortPopGivesNoneAfterTheTimeoutAndTakesNothing) {
    tavSyncPushToBuff(lock, queue, Items{"a", "b"});
    // The timeout lies midway between 50 pauses (0.50 s) and 51 (0.51 s), so small rounding errors
    // in the summed steps cannot change the expected count.
    EXPECT_EQ(pop(3, 0.505), std::nullopt);
    // Polled every 0.01 s: the deadline has passed after the 51st pause.
    EXPECT_EQ(clock.sleeps(), 51);
    EXPECT_EQ(queue, (TavBuff<std::string>{"a", "b"}));
}

TEST_F(QueueFixture, ItemArrivingBeforeTheDeadlineCompletesThePop) {
    tavSyncPushToBuff(lock, queue, Items{"a", "b"});
    // The hook pushes two items in the tenth pause, about 0.1 s into a 0.5 s wait. The next look
    // finds four items, takes three and leaves "d".
    clock.hookAt = 10;
    clock.hook = [&] { tavSyncPushToBuff(lock, queue, Items{"c", "d"}); };
    EXPECT_EQ(pop(3, 0.5), (Items{"a", "b", "c"}));
    EXPECT_EQ(clock.sleeps(), 10);
    EXPECT_EQ(queue, (TavBuff<std::string>{"d"}));
}

TEST_F(QueueFixture, ItemArrivingInTheLastPauseIsNotTaken) {
    clock.hookAt = 1;
    clock.hook = [&] { tavSyncPushToBuff(lock, queue, Items{"late"}); };
    EXPECT_EQ(pop(1, 0.0), std::nullopt);
    EXPECT_EQ(clock.sleeps(), 1);  // looked once, paused once, gave up
    // The deadline is checked after the pause and before another look, so the late item stays
    // queued for a later pop instead of being lost.
    EXPECT_EQ(tavSyncBuffSize(lock, queue), 1u);
}

TEST_F(QueueFixture, PopOfZeroIsAnEmptyListAtOnce) {
    const auto taken = pop(0, 2.0);
    // A present but empty list means success; a timeout would give nullopt. The two must stay
    // distinguishable.
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(taken->empty());
    EXPECT_EQ(clock.sleeps(), 0);
}

TEST_F(QueueFixture, ClearEmptiesTheQueue) {
    tavSyncPushToBuff(lock, queue, Items{"a", "b"});
    tavSyncClearBuff(lock, queue);
    EXPECT_EQ(tavSyncBuffSize(lock, queue), 0u);
    EXPECT_EQ(pop(1, 0.0), std::nullopt);
}

// On the system clock the pop sleeps on the queue's condition: pushes from
// another thread wake it, and it takes exactly what it asked for, in order.
TEST(BlockingPop, PushesFromAnotherThreadCompleteAWaitOnTheSystemClock) {
    std::mutex lock;
    TavBuff<std::string> queue;
    std::thread pusher([&] {
        // Each item is its own push, so the pop may find one or two items first and has to go on
        // waiting until three are there.
        for (const char* item : {"a", "b", "c", "d"})
            tavSyncPushToBuff(lock, queue, Items{item});
    });
    // The 60 seconds are only an upper bound; the pop returns as soon as the third item is in.
    const auto first = tavSyncPopFromBuff(lock, queue, 3, 60.0);
    // Joining first guarantees that "d" is queued before the pop below, which has no time to wait
    // for it. It also ends the thread's use of the local lock and queue.
    pusher.join();
    EXPECT_EQ(first, (Items{"a", "b", "c"}));
    EXPECT_EQ(tavSyncPopFromBuff(lock, queue, 1, 0.0), Items{"d"});
}

TEST(BlockingPop, ARaisedStopEndsAWaitOnTheSystemClock) {
    std::mutex lock;
    TavBuff<std::string> queue;
    Interruption stop;
    // Raised before the pop begins, so the pop has to notice a stop that is already set, not just
    // one that arrives while it sleeps.
    stop.raise(2);
    EXPECT_EQ(tavSyncPopFromBuff(lock, queue, 1, 60.0, systemClock(), &stop), std::nullopt);
}

// A range pushed as an rvalue is moved in: items that cannot be copied go
// through, from either family.
TEST(BlockingPop, RvalueRangesAreMovedIn) {
    std::mutex lock;
    TavBuff<std::unique_ptr<int>> queue;
    std::vector<std::unique_ptr<int>> items;
    items.push_back(std::make_unique<int>(7));
    tavSyncPushToBuff(lock, queue, std::move(items));
    boost::asio::io_context loop;
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            // An array rather than a vector, so the push is also exercised with another kind of
            // range.
            std::array<std::unique_ptr<int>, 1> more{std::make_unique<int>(8)};
            co_await tavAsyncPushToBuff(lock, queue, std::move(more));
        },
        boost::asio::detached);
    // Runs the coroutine on this thread and returns when it has finished, so 8 is queued behind 7
    // before the pop.
    loop.run();
    auto taken = tavSyncPopFromBuff(lock, queue, 2, 0.0);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken->at(0), 7);
    EXPECT_EQ(*taken->at(1), 8);
}

// The cooperative family on a loop and the blocking family on this thread
// work the same queue.
TEST_F(QueueFixture, CooperativeFamilySharesTheQueue) {
    boost::asio::io_context loop;
    // The starting values differ from the expected results. As `detached` discards an exception
    // from the coroutine, a step that was never reached shows up as a failed expectation.
    std::optional<Items> short_pop = Items{"unset"};
    std::optional<std::vector<std::string>> popped;
    size_t size_after_push = 0;
    size_t size_after_clear = 99;
    tavSyncPushToBuff(lock, queue, Items{"sync"});
    const Items more{"async1", "async2"};
    boost::asio::co_spawn(
        loop,
        [&]() -> boost::asio::awaitable<void> {
            co_await tavAsyncPushToBuff(lock, queue, more);
            size_after_push = co_await tavAsyncBuffSize(lock, queue);
            // Three items are queued, so asking for four gives nullopt and must remove nothing;
            // the next pop still starts at "sync".
            short_pop = co_await tavAsyncPopFromBuff(lock, queue, 4);
            popped = co_await tavAsyncPopFromBuff(lock, queue, 2);
            // "async2" is still queued here, so the clear has something to remove.
            co_await tavAsyncClearBuff(lock, queue);
            size_after_clear = co_await tavAsyncBuffSize(lock, queue);
        },
        boost::asio::detached);
    loop.run();
    EXPECT_EQ(size_after_push, 3u);
    EXPECT_EQ(short_pop, std::nullopt);
    EXPECT_EQ(popped, (Items{"sync", "async1"}));
    EXPECT_EQ(size_after_clear, 0u);
}

TEST(EventLoop, FirstThreadGetsItsLoopSilentlyAndKeepsIt) {
    LogCapture log(log::ERROR);
    boost::asio::io_context& first = tavSyncEventLoop();
    EXPECT_EQ(&tavSyncEventLoop(), &first);
    EXPECT_EQ(log.text(), "");
}

TEST(EventLoop, OtherThreadGetsANewLoopWithOneErrorLine) {
    LogCapture log(log::ERROR);
    // Asking here first makes this thread the one that already has a loop, even when this test
    // runs alone.
    boost::asio::io_context* main_loop = &tavSyncEventLoop();
    boost::asio::io_context* first = nullptr;
    boost::asio::io_context* second = nullptr;
    std::thread other([&] {
        first = &tavSyncEventLoop();
        second = &tavSyncEventLoop();
    });
    other.join();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, main_loop);
    EXPECT_EQ(log.count("*** (Thread:"), 1u);
    EXPECT_TRUE(log.contains(") New event loop:"));
}

TEST(EventLoop, GuardMakesALoopTheThreadsOwnAndRestoresTheOldOne) {
    LogCapture log(log::ERROR);
    boost::asio::io_context own;
    boost::asio::io_context* seen = nullptr;
    boost::asio::io_context* after = nullptr;
    std::thread worker([&] {
        {
            // The worker has no loop of its own before the guard, so leaving the scope puts back
            // "none" and the next lookup has to create one.
            ThreadEventLoopGuard guard(own);
            seen = &tavSyncEventLoop();
        }
        after = &tavSyncEventLoop();  // none of its own any more: a new one, logged
    });
    worker.join();
    EXPECT_EQ(seen, &own);
    // `own` is still alive here, so a newly made loop cannot have reused its address.
    EXPECT_NE(after, &own);
    EXPECT_EQ(log.count("New event loop"), 1u);
}

}  // namespace
}  // namespace tav::test

/*
 * Drives AsyncMutex through two scenarios: contention on a four-thread pool, and a cancelled wait
 * on a single-threaded io_context. Both first make one coroutine hold the lock, then let others
 * queue behind it, and release only when the queue is in a known state. What the coroutines record
 * in shared vectors shows who got the lock and in what order.
 */
#include <async_support/async_mutex.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace async_support {
namespace {

namespace asio = boost::asio;

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderOneAtATime)
{
    AsyncMutex mutex;
    asio::thread_pool pool(4);
    std::mutex order_mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};

    // The first holder keeps the lock until the others queue up behind it, in a known order.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::future<void>> done;
    auto task = [&](int n, bool first) -> asio::awaitable<void> {
        const auto guard = co_await mutex.lock();
        EXPECT_TRUE(guard);
        const int now = ++inside;
        most_inside = std::max(most_inside.load(), now);
        // Blocks a pool thread, not just the coroutine, while the lock is held; the other three
        // threads keep running the tasks that queue up.
        if (first) released.wait();
        {
            std::lock_guard lock(order_mutex);
            order.push_back(n);
        }
        // Runs before the guard is destroyed at the end of the coroutine, so the next holder
        // cannot raise the count to 2.
        --inside;
    };
    // Each waiter is spawned once the one before it is queued, so the arrival order is known
    // however slowly the pool's threads run.
    const auto wait_until_queued = [&](std::size_t waiters) {
        while (mutex.waiting() != waiters) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    done.push_back(asio::co_spawn(asio::make_strand(pool), task(0, true), asio::use_future));
    while (inside.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int n = 1; n <= 5; ++n) {
        done.push_back(asio::co_spawn(asio::make_strand(pool), task(n, false), asio::use_future));
        // The holder is not counted: with n = 3, tasks 1, 2 and 3 are waiting while task 0 has the
        // lock.
        wait_until_queued(static_cast<std::size_t>(n));
    }
    release.set_value();
    for (auto& d : done) d.get();
    pool.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(most_inside.load(), 1);
}

TEST(AsyncMutex, AnAbandonedWaitGivesUpItsPlace)
{
    AsyncMutex mutex;
    asio::io_context context;
    std::optional<AsyncMutex::Guard> holder;
    std::vector<std::string> events;

    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            // Moving the guard out empties the coroutine's own, so the lock stays held after the
            // coroutine ends.
            if (guard) holder.emplace(std::move(*guard));
        },
        asio::detached);
    context.run();
    // run() stopped the context when its work ran out; without a restart the later poll() would do
    // nothing.
    context.restart();
    ASSERT_TRUE(holder);

    asio::cancellation_signal stop;
    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        events.push_back(name + (guard ? " got the lock" : " gave up"));
    };
    asio::co_spawn(context, waiter("abandoned"), asio::bind_cancellation_slot(stop.slot(), asio::detached));
    asio::co_spawn(context, waiter("next"), asio::detached);
    context.poll();
    stop.emit(asio::cancellation_type::terminal);
    // Delivers the aborted wait; "next" stays queued because the holder still has the lock.
    context.poll();
    EXPECT_EQ(events, std::vector<std::string>{"abandoned gave up"});

    // Unlocking hands the lock to "next", now the oldest waiter, but its resumption is only posted
    // until run() executes it.
    holder.reset();
    context.run();
    EXPECT_EQ(events, (std::vector<std::string>{"abandoned gave up", "next got the lock"}));
}

}  // namespace
}  // namespace async_support

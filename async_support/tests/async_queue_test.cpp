#include <async_support/async_queue.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace async_support {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::vector<int>> drain(AsyncQueue<int>& queue)
{
    std::vector<int> values;
    while (auto value = co_await queue.pop()) values.push_back(*value);
    co_return values;
}

TEST(AsyncQueue, AClosedQueueYieldsWhatIsQueuedThenNothing)
{
    asio::io_context io;
    AsyncQueue<int> queue(4);
    queue.push_unbounded(1);
    queue.push_unbounded(2);
    queue.close();
    EXPECT_FALSE(queue.push_unbounded(3));
    auto values = asio::co_spawn(io, drain(queue), asio::use_future);
    io.run();
    EXPECT_EQ(values.get(), (std::vector<int>{1, 2}));
}

TEST(AsyncQueue, AnAbandonedPopLosesNothing)
{
    asio::io_context io;
    AsyncQueue<int> queue(4);
    asio::cancellation_signal stop;
    bool abandoned = false;
    asio::co_spawn(io, queue.pop(),
                   asio::bind_cancellation_slot(
                       stop.slot(), [&](std::exception_ptr, std::optional<int> value) { abandoned = !value; }));
    io.poll();
    stop.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_TRUE(abandoned);
    queue.push_unbounded(7);
    queue.close();
    auto values = asio::co_spawn(io, drain(queue), asio::use_future);
    io.restart();
    io.run();
    EXPECT_EQ(values.get(), (std::vector<int>{7}));
}

// A producer on another thread queues its last value and closes while the consumer goes
// back to waiting after the value before: the close must not hide what was queued before it
// (a link's last answer is its failure, queued just before it closes).
TEST(AsyncQueue, AValueQueuedJustBeforeTheCloseIsStillPopped)
{
    for (int round = 0; round < 500; ++round) {
        asio::io_context io;
        AsyncQueue<int> queue(8);
        std::atomic<int> popped{0};
        auto consume = [&]() -> asio::awaitable<std::vector<int>> {
            std::vector<int> values;
            while (auto value = co_await queue.pop()) {
                values.push_back(*value);
                popped.store(static_cast<int>(values.size()));
            }
            co_return values;
        };
        auto values = asio::co_spawn(io, consume(), asio::use_future);
        std::thread consumer([&] { io.run(); });
        queue.push_unbounded(0);
        while (popped.load() == 0) std::this_thread::yield();
        queue.push_unbounded(1);
        queue.close();
        consumer.join();
        ASSERT_EQ(values.get(), (std::vector<int>{0, 1})) << "round " << round;
    }
}

}  // namespace
}  // namespace async_support

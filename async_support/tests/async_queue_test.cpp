#include <async_support/async_queue.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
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

// A queue weighed in bytes: a push waits until the popped values leave room for its own
// weight, try_push refuses what does not fit however few values are queued, and a value
// heavier than the whole capacity still passes once the queue is empty.
TEST(AsyncQueue, AWeightedQueueBoundsTheTotalWeightOfItsValues)
{
    struct Length {
        std::size_t operator()(const std::string& text) const { return text.size(); }
    };
    asio::io_context io;
    AsyncQueue<std::string, Length> queue(10, Length{});
    EXPECT_TRUE(queue.try_push("123456"));
    EXPECT_FALSE(queue.try_push("12345"));
    EXPECT_TRUE(queue.try_push("1234"));
    EXPECT_EQ(queue.weight(), 10u);

    std::vector<std::string> pushed;
    const auto push = [&](std::string value) -> asio::awaitable<void> {
        const std::string copy = value;
        if (co_await queue.push(std::move(value))) pushed.push_back(copy);
    };
    asio::co_spawn(io, push("abcdefghijkl"), asio::detached);  // heavier than the capacity
    io.poll();
    EXPECT_TRUE(pushed.empty());

    const auto pop_one = [&]() -> asio::awaitable<std::optional<std::string>> { co_return co_await queue.pop(); };
    auto first = asio::co_spawn(io, pop_one(), asio::use_future);
    io.restart();
    io.poll();
    EXPECT_EQ(first.get(), "123456");
    EXPECT_TRUE(pushed.empty()) << "pushed into a queue that still holds a value";
    EXPECT_EQ(queue.weight(), 4u);

    auto second = asio::co_spawn(io, pop_one(), asio::use_future);
    io.restart();
    io.poll();
    EXPECT_EQ(second.get(), "1234");
    EXPECT_EQ(pushed, (std::vector<std::string>{"abcdefghijkl"}));
    EXPECT_EQ(queue.weight(), 12u);
    EXPECT_FALSE(queue.try_push("x"));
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

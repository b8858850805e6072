/*
 * Tests a channel that hands each sent value to every receiver subscribed at that time. The
 * receivers' coroutines run on a context driven by the test, mostly through run_coroutine(), which
 * blocks until the result is there. Sending is a plain call outside any coroutine, so values can
 * be queued before a receiver starts to read, or sent from another thread while it waits.
 */
#include "push/push_channel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using namespace kestrune_delegate::push;
namespace asio = boost::asio;

// A Lagged message makes std::get throw, so a gap that a test does not expect fails it instead of
// passing as a number.
std::int64_t number_of(const PushReceiver::Message& message) { return std::get<PushValue>(message)->as_int64(); }

// The number of the next message. Spawned instead of receive() itself: Asio's co_spawn of an
// awaitable whose value is a variant makes g++ 12 at -O1 (the ThreadSanitizer build) warn,
// falsely, that the variant it destroys may be uninitialized.
asio::awaitable<std::int64_t> next_number(PushReceiver& receiver) { co_return number_of(co_await receiver.receive()); }

// Runs `body` as a coroutine on a fresh context and returns its result.
template <typename T>
T run_coroutine(asio::awaitable<T> body)
{
    asio::io_context context;
    auto result = asio::co_spawn(context, std::move(body), asio::use_future);
    // Returns once no work is left, so the future is ready by then; get() also rethrows what the
    // coroutine threw.
    context.run();
    return result.get();
}

TEST(PushChannel, EveryReceiverGetsEveryValueSentAfterItSubscribed)
{
    const PushSender push;
    push.send(0);  // nobody subscribed yet: lost
    auto first = push.subscribe();
    auto second = push.subscribe();
    EXPECT_EQ(push.receiver_count(), 2u);
    push.send(1);
    push.send(2);
    // The captures live in the lambda object, not in the coroutine. That works because
    // run_coroutine() finishes the coroutine within this statement, while the temporary lambda
    // still exists.
    const auto got = run_coroutine([&]() -> asio::awaitable<std::vector<std::int64_t>> {
        std::vector<std::int64_t> values;
        // Reading one receiver to the end before the other shows that each has its own position:
        // 1, 2 and then 1, 2 again.
        for (auto* receiver : {&first, &first, &second, &second})
            values.push_back(number_of(co_await receiver->receive()));
        co_return values;
    }());
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 1, 2}));
    {
        auto third = push.subscribe();
        EXPECT_EQ(push.receiver_count(), 3u);
    }
    EXPECT_EQ(push.receiver_count(), 2u);
}

TEST(PushChannel, ASlowReceiverLearnsHowManyItMissedThenGetsTheOldestKept)
{
    const PushSender push(4);
    auto receiver = push.subscribe();
    // With room for 4, the ten values 0 to 9 leave 6 to 9 in the channel and 6 values missed.
    for (int i = 0; i < 10; ++i) push.send(i);
    const auto got = run_coroutine([&]() -> asio::awaitable<std::vector<std::int64_t>> {
        std::vector<std::int64_t> values;
        auto first = co_await receiver.receive();
        // Stored negated, so the missed count cannot be mistaken for the value 6 that follows it.
        values.push_back(-static_cast<std::int64_t>(std::get<PushReceiver::Lagged>(first).missed));
        for (int i = 0; i < 4; ++i) values.push_back(number_of(co_await receiver.receive()));
        co_return values;
    }());
    EXPECT_EQ(got, (std::vector<std::int64_t>{-6, 6, 7, 8, 9}));
}

TEST(PushChannel, AWaitingReceiveWakesForAValueFromAnotherThread)
{
    const PushSender push;
    auto receiver = push.subscribe();
    asio::io_context context;
    auto received = asio::co_spawn(context, next_number(receiver), asio::use_future);
    std::thread runner([&] { context.run(); });
    // Gives the receive time to start waiting, so that the send has to wake it from this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    push.send(42);
    runner.join();
    EXPECT_EQ(received.get(), 42);
}

TEST(PushChannel, CancellingAWaitingReceiveEndsIt)
{
    const PushSender push;
    auto receiver = push.subscribe();
    asio::io_context context;
    asio::cancellation_signal stop;
    std::exception_ptr ended;
    asio::co_spawn(context, next_number(receiver),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e, std::int64_t) { ended = e; }));
    // Long enough for the coroutine to start and suspend in receive(); the time limit returns
    // control although that work is still pending.
    context.run_for(std::chrono::milliseconds(10));
    // Emitted while no thread runs the context, so the signal cannot race with the coroutine. The
    // following run() then carries the cancellation through.
    stop.emit(asio::cancellation_type::terminal);
    context.run();
    // Stays null if the coroutine ended with a value instead of an exception.
    ASSERT_TRUE(ended);
    EXPECT_THROW(std::rethrow_exception(ended), boost::system::system_error);
    // The receiver still works afterwards.
    push.send(5);
    EXPECT_EQ(run_coroutine(next_number(receiver)), 5);
}

}  // namespace

#include <async_support/react_to_fault.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace async_support {
namespace {

namespace asio = boost::asio;
using Task = std::function<asio::awaitable<void>()>;

// Awaits `task` under react_to_fault from a coroutine of its own: what the reaction was handed
// (the fault's text), or nothing when it was not called. An exception that escapes
// react_to_fault escapes here too and fails the test.
std::optional<std::string> reaction_to(const Task& task, bool cancelled_by_a_returning_side)
{
    std::optional<std::string> seen;
    auto react = [&seen](std::exception_ptr fault) -> asio::awaitable<void> {
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& error) {
            seen = error.what();
        }
        co_return;
    };
    auto returns = []() -> asio::awaitable<void> { co_return; };
    auto run = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // The returning side wins the race, and the group cancels the task.
        if (cancelled_by_a_returning_side)
            co_await (react_to_fault(task(), react) || returns());
        else
            co_await react_to_fault(task(), react);
    };
    asio::io_context io;
    auto done = asio::co_spawn(io, run(), asio::use_future);
    io.run();
    done.get();
    return seen;
}

asio::awaitable<void> wait_forever()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(asio::use_awaitable);
}

TEST(ReactToFault, HandsOnlyAFaultToTheReaction)
{
    const struct {
        const char* name;
        Task task;
        bool cancelled;
        std::optional<std::string> reaction;
    } cases[] = {
        {"a task that returns", []() -> asio::awaitable<void> { co_return; }, false, std::nullopt},
        {"a task that throws",
         []() -> asio::awaitable<void> {
             throw std::runtime_error("broken");
             co_return;
         },
         false, "broken"},
        // What decides is the cancellation, not what was thrown.
        {"a task that throws operation_aborted uncancelled",
         []() -> asio::awaitable<void> {
             throw boost::system::system_error(asio::error::operation_aborted, "by itself");
             co_return;
         },
         false, boost::system::system_error(asio::error::operation_aborted, "by itself").what()},
        {"a task whose wait is cancelled", wait_forever, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reaction_to(c.task, c.cancelled), c.reaction) << c.name;
}

}  // namespace
}  // namespace async_support

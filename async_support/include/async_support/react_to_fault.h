// A task whose throw must not escape to the coroutine that awaits it: the parallel operator
// `||` waits for one side to return, so a side that throws would end alone while the others go
// on. What the caller does with the fault is its own: log it, keep it, close what the task used.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

namespace async_support {

// Awaits `task`. When it throws while its coroutine has not been cancelled, awaits
// `react(fault)` (a callable returning an awaitable<void>) with what it threw instead of
// passing the exception on. A throw after a cancellation is the task being stopped, not a
// fault: it ends quietly.
template <class React>
boost::asio::awaitable<void> react_to_fault(boost::asio::awaitable<void> task, React react)
{
    std::exception_ptr fault;
    try {
        co_await std::move(task);
        co_return;
    } catch (...) {
        fault = std::current_exception();
    }
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) co_return;  // stopped, not faulted
    co_await react(std::move(fault));
}

}  // namespace async_support

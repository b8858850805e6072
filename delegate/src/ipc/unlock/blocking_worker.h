// Blocking work (a key derivation, a prompt that waits for the user at the terminal) on a
// thread of its own, so that it holds none of the task runtime's threads while it runs.
#pragma once

#include <async_support/waiter.h>

#include <kestrune/result.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace kestrune_delegate::ipc {

namespace blocking_worker_detail {

template <typename Work, typename Outcome>
struct Job {
    explicit Job(Work w) : work(std::move(w)) {}

    Work work;
    std::optional<async_support::Waiter<Outcome>> waiter;
    // The runtime counts the work as outstanding until the caller has resumed.
    std::optional<boost::asio::executor_work_guard<boost::asio::any_io_executor>> keeps_runtime_busy;

    Outcome outcome()
    {
        try {
            return Outcome(work());
        } catch (const std::exception& fault) {
            return kestrune::Error(fault.what());
        } catch (...) {
            return kestrune::Error("the blocking worker ended by an unknown fault");
        }
    }
};

}  // namespace blocking_worker_detail

// Runs `work()` on a new thread and resumes the caller on its own executor with what it
// returned. The outer error says that the worker ended without a result: the text of the
// exception that ended it, or why no thread could be started. The wait cannot be cancelled.
// Give `work` as a named value: g++ 12 destroys a lambda temporary that owns memory twice when
// it stands in a co_await expression.
template <typename Work>
boost::asio::awaitable<kestrune::Result<std::invoke_result_t<Work&>>> run_blocking(Work work)
{
    using Outcome = kestrune::Result<std::invoke_result_t<Work&>>;
    using Job = blocking_worker_detail::Job<Work, Outcome>;
    auto job = std::make_shared<Job>(std::move(work));
    auto initiate = [job](auto handler) {
        job->keeps_runtime_busy.emplace(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)));
        job->waiter.emplace(std::move(handler));
        try {
            std::thread([job] {
                auto outcome = job->outcome();
                std::move(*job->waiter).post(std::move(outcome));
            }).detach();
        } catch (const std::system_error& failure) {
            std::move(*job->waiter)
                .post(kestrune::Error(std::string("starting a blocking worker thread: ") + failure.what()));
        }
    };
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(std::move(initiate),
                                                                                            boost::asio::use_awaitable);
}

}  // namespace kestrune_delegate::ipc

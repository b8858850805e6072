// Blocking work (a key derivation, a prompt that waits for the user at the terminal) on a
// thread of its own, so that it holds none of the task runtime's threads while it runs.
#pragma once

#include "ipc/waiter.h"

#include <kestrune/result.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <system_error>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace kestrune_delegate::ipc {

// Runs `work()` on a new thread and resumes the caller on its own executor with what it
// returned. The outer error says that the worker ended without a result: the text of the
// exception that ended it, or why no thread could be started. The runtime counts the work as
// outstanding until the caller has resumed. The wait cannot be cancelled.
template <typename Work>
boost::asio::awaitable<kestrune::Result<std::invoke_result_t<Work&>>> run_blocking(Work work)
{
    using Outcome = kestrune::Result<std::invoke_result_t<Work&>>;
    auto initiate = [](auto handler, Work work) {
        auto runtime_work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        struct Job {
            Work work;
            Waiter<Outcome> waiter;
            decltype(runtime_work) keeps_runtime_busy;

            void run()
            {
                std::move(waiter).post([&]() -> Outcome {
                    try {
                        return Outcome(work());
                    } catch (const std::exception& fault) {
                        return kestrune::Error(fault.what());
                    } catch (...) {
                        return kestrune::Error("the blocking worker ended by an unknown fault");
                    }
                }());
            }
        };
        auto job = std::make_shared<Job>(Job{std::move(work), Waiter<Outcome>(std::move(handler)), std::move(runtime_work)});
        try {
            std::thread([job] { job->run(); }).detach();
        } catch (const std::system_error& failure) {
            std::move(job->waiter).post(kestrune::Error(std::string("starting a blocking worker thread: ") + failure.what()));
        }
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
        initiate, boost::asio::use_awaitable, std::move(work));
}

}  // namespace kestrune_delegate::ipc

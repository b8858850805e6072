// An io_context running on a thread of its own, and a way to run one coroutine on it to
// completion from the test thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>

#include <future>
#include <thread>
#include <type_traits>

namespace freenet_api::testing {

// run_sync spawns the caller's coroutine on the BackgroundIo thread and blocks the calling thread
// on a future that the coroutine fulfils. The work guard keeps run() from returning while nothing
// is queued, and m_thread is declared last so that the context and the guard exist before the
// thread uses them. Calling run_sync from a handler on that same thread would deadlock.
class BackgroundIo {
public:
    BackgroundIo() : m_thread([this] { m_io.run(); }) {}
    ~BackgroundIo()
    {
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }

    boost::asio::io_context& io() { return m_io; }
    boost::asio::any_io_executor executor() { return m_io.get_executor(); }

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{m_io.get_executor()};
    std::thread m_thread;
};

template <class T>
T run_sync(BackgroundIo& io, boost::asio::awaitable<T> task)
{
    std::promise<T> outcome;
    auto future = outcome.get_future();
    boost::asio::co_spawn(
        io.io(),
        [&]() -> boost::asio::awaitable<void> {
            // A promise of void takes no value, so that case awaits the task first and signals
            // afterwards.
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome.set_value();
            } else {
                outcome.set_value(co_await std::move(task));
            }
        },
        boost::asio::detached);
    return future.get();
}

}  // namespace freenet_api::testing

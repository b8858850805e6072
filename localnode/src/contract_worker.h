// The node's contract worker: the engine and the runner it calls live on one thread of their
// own, and every use of them goes through `run`, one at a time, so a contract's
// read-merge-write never interleaves with another.
#pragma once

#include "contract_engine.h"
#include "contract_runner.h"
#include "contract_store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <type_traits>

namespace localnode {

class ContractWorker {
public:
    ContractWorker(std::unique_ptr<ContractRunner> runner, ContractStore store)
        : m_runner(std::move(runner)), m_engine(std::move(store), *m_runner)
    {
    }

    // Runs `work(engine)` on the worker and comes back with its value. Not cancellable: a
    // contract call runs to its end (it is bounded), and cancellation crossing to the worker
    // thread races with the call's completion.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&, ContractEngine&>> run(F work)
    {
        auto boxed = co_await boost::asio::co_spawn(
            m_thread, run_work(std::move(work), m_engine),
            boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
        co_return std::move(*boxed);
    }

private:
    // The work travels as a coroutine parameter, not a lambda capture: coroutine lambdas with
    // captures are easy to outlive.
    template <class F>
    static boost::asio::awaitable<std::optional<std::invoke_result_t<F&, ContractEngine&>>> run_work(
        F work, ContractEngine& engine)
    {
        co_return work(engine);
    }

    std::unique_ptr<ContractRunner> m_runner;
    ContractEngine m_engine;
    boost::asio::thread_pool m_thread{1};  // last: joined before the engine goes
};

}  // namespace localnode

// The node's contract worker: the engine and the runner it calls live on one thread of their
// own, and every use of them goes through `run`, one at a time, so a contract's
// read-merge-write never interleaves with another.
//
// Work on the worker holds the coroutine that waits for it and comes back through that
// coroutine's executor. So the worker must be finished before the network executor's context
// goes: `finish` lets the work queued so far end and ends the thread; the node does it when it
// is destroyed.
#pragma once

#include "contract_engine.h"
#include "contract_runner.h"
#include "contract_store.h"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace localnode {

class ContractWorker {
public:
    ContractWorker(std::unique_ptr<ContractRunner> runner, ContractStore store)
        : m_runner(std::move(runner)), m_engine(std::move(store), *m_runner)
    {
    }
    ~ContractWorker() { finish(); }

    ContractWorker(const ContractWorker&) = delete;
    ContractWorker& operator=(const ContractWorker&) = delete;

    // Runs `work(engine)` on the worker and comes back with its value (or its exception) on the
    // caller's executor. Not cancellable: a contract call runs to its end (it is bounded), and
    // cancellation crossing to the worker thread races with the call's completion. After
    // `finish`, the work runs at once on the caller's thread.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&, ContractEngine&>> run(F work)
    {
        using Value = std::invoke_result_t<F&, ContractEngine&>;
        auto boxed = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                          void(std::exception_ptr, std::optional<Value>)>(
            [this](auto handler, F queued) { start(std::move(queued), std::move(handler)); },
            boost::asio::use_awaitable, std::move(work));
        co_return std::move(*boxed);
    }

    // Lets the work queued so far end on the worker, then ends its thread. Any thread; blocks
    // for the contract calls still queued, which never wait for the network side.
    void finish()
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished) return;
        m_thread.wait();
        m_finished = true;
    }

private:
    template <class F, class Handler>
    void start(F work, Handler handler)
    {
        // Under the lock, so that no work is queued on a worker that `finish` has ended, and
        // none runs here while the worker still runs some.
        const std::lock_guard lock(m_mutex);
        if (m_finished) {
            complete(work, std::move(handler));
            return;
        }
        auto caller = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(m_thread, [this, work = std::move(work), handler = std::move(handler),
                                     caller = std::move(caller)]() mutable { complete(work, std::move(handler)); });
    }

    // Runs the work and posts its outcome to the caller's executor.
    template <class F, class Handler>
    void complete(F& work, Handler handler)
    {
        using Value = std::invoke_result_t<F&, ContractEngine&>;
        std::exception_ptr failure;
        std::optional<Value> value;
        try {
            value.emplace(work(m_engine));
        } catch (...) {
            failure = std::current_exception();
        }
        boost::asio::post(boost::asio::append(std::move(handler), failure, std::move(value)));
    }

    std::unique_ptr<ContractRunner> m_runner;
    ContractEngine m_engine;
    std::mutex m_mutex;
    bool m_finished = false;               // guarded by m_mutex
    boost::asio::thread_pool m_thread{1};  // last: joined before the engine goes
};

}  // namespace localnode

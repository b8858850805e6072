// A wake-up signal between threads. A ring wakes every waiter; a ring while nobody waits is
// kept (once) for the next wait; closing answers every later wait at once. A wait
// abandoned through cancellation completes with operation_aborted and leaves the bell as it
// was. (Asio's own channels lose track of their state when a waiting receive is cancelled,
// so the queues here do not wait on them.)
//
// Thread-safe.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <cstdint>
#include <set>
#include <vector>
#include <functional>
#include <memory>
#include <map>
#include <mutex>

namespace freenet_api {

class Doorbell;

namespace detail {

// Owns nothing, but at the shutdown of an execution context it drops the waiters of every
// doorbell made for it, as Asio does with its own pending operations: a waiting coroutine
// often owns (through its frame) the very object that holds its doorbell.
class DoorbellService final : public boost::asio::execution_context::service {
public:
    using key_type = DoorbellService;
    inline static boost::asio::execution_context::id id;

    explicit DoorbellService(boost::asio::execution_context& context) : service(context) {}

    void add(Doorbell* doorbell)
    {
        std::lock_guard lock(m_mutex);
        m_doorbells.insert(doorbell);
    }
    void remove(Doorbell* doorbell)
    {
        std::lock_guard lock(m_mutex);
        m_doorbells.erase(doorbell);
    }

private:
    void shutdown() override;

    std::mutex m_mutex;
    std::set<Doorbell*> m_doorbells;
};

}  // namespace detail

class Doorbell {
public:
    explicit Doorbell(const boost::asio::any_io_executor& executor)
        : m_service(boost::asio::use_service<detail::DoorbellService>(
              boost::asio::query(executor, boost::asio::execution::context)))
    {
        m_service.add(this);
    }
    ~Doorbell() { m_service.remove(this); }
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    // Completions run on the waiter's associated executor (which must be an I/O executor, as
    // a coroutine's is).
    template <class Token>
    auto async_wait(Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) {
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                start_wait(Handler{executor, [shared](boost::system::error_code ec) { (*shared)(ec); }, slot});
            },
            token);
    }

    void ring() { finish(/*close=*/false); }
    void close() { finish(/*close=*/true); }

private:
    friend class detail::DoorbellService;

    struct Handler {
        boost::asio::any_io_executor executor;
        std::function<void(boost::system::error_code)> invoke;
        boost::asio::cancellation_slot slot;
    };

    void start_wait(Handler handler)
    {
        auto slot = handler.slot;
        std::unique_lock lock(m_mutex);
        if (m_rung || m_closed) {
            m_rung = false;
            const bool closed = m_closed;
            lock.unlock();
            complete(std::move(handler), closed ? boost::asio::error::operation_aborted : boost::system::error_code());
            return;
        }
        const std::uint64_t number = m_next_waiter++;
        m_waiters.emplace(number, std::move(handler));
        if (slot.is_connected()) {
            slot.assign([this, number](boost::asio::cancellation_type) {
                std::unique_lock cancel_lock(m_mutex);
                auto it = m_waiters.find(number);
                if (it == m_waiters.end()) return;
                Handler cancelled = std::move(it->second);
                m_waiters.erase(it);
                cancel_lock.unlock();
                complete(std::move(cancelled), boost::asio::error::operation_aborted);
            });
        }
    }

    void finish(bool close)
    {
        std::unique_lock lock(m_mutex);
        if (close) m_closed = true;
        if (m_waiters.empty()) {
            if (!close) m_rung = true;
            return;
        }
        std::map<std::uint64_t, Handler> waiters = std::move(m_waiters);
        m_waiters.clear();
        lock.unlock();
        for (auto& [number, waiter] : waiters) {
            if (waiter.slot.is_connected()) waiter.slot.clear();
            complete(std::move(waiter), close ? boost::asio::error::operation_aborted : boost::system::error_code());
        }
    }

    // Never inline: the waiter resumes on its own executor, after the caller let go of locks.
    static void complete(Handler handler, boost::system::error_code ec)
    {
        boost::asio::post(handler.executor, [invoke = std::move(handler.invoke), ec] { invoke(ec); });
    }

    // Hands over the waiters without completing them.
    std::map<std::uint64_t, Handler> take_waiters()
    {
        std::lock_guard lock(m_mutex);
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        return waiters;
    }

    detail::DoorbellService& m_service;
    std::mutex m_mutex;
    std::map<std::uint64_t, Handler> m_waiters;
    std::uint64_t m_next_waiter = 0;
    bool m_rung = false;
    bool m_closed = false;
};

inline void detail::DoorbellService::shutdown()
{
    std::vector<std::map<std::uint64_t, Doorbell::Handler>> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (Doorbell* doorbell : m_doorbells) dropped.push_back(doorbell->take_waiters());
    }
    // Destroyed here, outside the lock: a waiter's frame may own a doorbell.
    dropped.clear();
}

}  // namespace freenet_api

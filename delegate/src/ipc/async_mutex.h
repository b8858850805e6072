// An asynchronous mutex for coroutines: waiters are served in arrival order, and a waiting
// coroutine suspends instead of blocking its thread. Thread-safe. Waiting cannot be cancelled:
// a waiter gets the lock once every earlier holder has released it.
#pragma once

#include "ipc/waiter.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <utility>

namespace kestrune_delegate::ipc {

class AsyncMutex {
public:
    // Releases the mutex when it goes away.
    class Guard {
    public:
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) {}
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard()
        {
            if (m_mutex) m_mutex->unlock();
        }

    private:
        AsyncMutex* m_mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    boost::asio::awaitable<Guard> lock();

private:
    using LockWaiter = Waiter<>;

    template <typename Token>
    auto async_acquire(Token&& token)
    {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                LockWaiter waiter(std::move(handler));
                std::unique_lock lock(m_state);
                if (!m_locked) {
                    m_locked = true;
                    lock.unlock();
                    complete(std::move(waiter));
                } else {
                    m_waiters.push_back(std::move(waiter));
                }
            },
            token);
    }

    // Hands the mutex to the next waiter, or frees it.
    void unlock()
    {
        std::unique_lock lock(m_state);
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        LockWaiter next = std::move(m_waiters.front());
        m_waiters.pop_front();
        lock.unlock();
        complete(std::move(next));
    }

    static void complete(LockWaiter waiter) { std::move(waiter).post(); }

    std::mutex m_state;
    bool m_locked = false;
    std::deque<LockWaiter> m_waiters;
};

inline boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock()
{
    co_await async_acquire(boost::asio::use_awaitable);
    co_return Guard(this);
}

}  // namespace kestrune_delegate::ipc

// An async mutex whose waiters are served in arrival order. A wait abandoned through
// cancellation gives up its place (or, if the lock was already handed to it, passes it on).
// Thread-safe.
#pragma once

#include <freenet_api/async_queue.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace freenet_api {

class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* owner) : m_owner(owner) {}
        Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_owner) m_owner->unlock();
        }

    private:
        AsyncMutex* m_owner;
    };

    // Nothing when the wait was abandoned.
    boost::asio::awaitable<std::optional<Guard>> lock()
    {
        auto executor = co_await boost::asio::this_coro::executor;
        std::shared_ptr<AsyncQueue<bool>> turn;
        {
            std::lock_guard lock(m_mutex);
            if (!m_locked) {
                m_locked = true;
                co_return std::optional<Guard>(Guard(this));
            }
            turn = std::make_shared<AsyncQueue<bool>>(executor, 1);
            m_waiters.push_back(turn);
        }
        auto handed = co_await turn->pop();
        if (handed) co_return std::optional<Guard>(Guard(this));
        bool was_waiting = false;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
                if (*it == turn) {
                    m_waiters.erase(it);
                    was_waiting = true;
                    break;
                }
            }
        }
        if (!was_waiting) unlock();  // handed over just as the wait was abandoned
        co_return std::nullopt;
    }

    // How many lock() calls wait for their turn now.
    std::size_t waiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiters.size();
    }

private:
    void unlock()
    {
        std::shared_ptr<AsyncQueue<bool>> next;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiters.empty()) {
                m_locked = false;
                return;
            }
            next = m_waiters.front();
            m_waiters.pop_front();
        }
        next->push_unbounded(true);
    }

    mutable std::mutex m_mutex;
    bool m_locked = false;
    std::deque<std::shared_ptr<AsyncQueue<bool>>> m_waiters;
};

}  // namespace freenet_api

// A queue between coroutines on any threads: producers push, one consumer at a time pops,
// waiting while it is empty. Closing lets the consumer drain what is queued and then yields
// nothing. A pop abandoned while it waits (cancellation) loses nothing: values stay queued
// until a pop takes them.
//
// Thread-safe; every member may be called from any thread.
#pragma once

#include <async_support/doorbell.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace async_support {

template <class T>
class AsyncQueue {
public:
    // `capacity` bounds `push` and `try_push`; `push_unbounded` ignores it.
    explicit AsyncQueue(std::size_t capacity) : m_capacity(capacity) {}

    // Queues a value, waiting while the queue is full. False once the queue is closed.
    boost::asio::awaitable<bool> push(T value)
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed) co_return false;
                if (m_values.size() < m_capacity) {
                    m_values.push_back(std::move(value));
                    break;
                }
            }
            auto [ec] = co_await m_space_doorbell.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (abandoned(ec)) co_return false;
        }
        ring(m_value_doorbell);
        co_return true;
    }

    // Queues a value if there is room, without waiting. False when the queue is full or closed.
    bool try_push(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || m_values.size() >= m_capacity) return false;
            m_values.push_back(std::move(value));
        }
        ring(m_value_doorbell);
        return true;
    }

    // Queues a value without waiting. False once the queue is closed.
    bool push_unbounded(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return false;
            m_values.push_back(std::move(value));
        }
        ring(m_value_doorbell);
        return true;
    }

    // The next value; nothing once the queue is closed and drained.
    boost::asio::awaitable<std::optional<T>> pop()
    {
        for (;;) {
            std::optional<T> value;
            {
                std::lock_guard lock(m_mutex);
                if (!m_values.empty()) {
                    value.emplace(std::move(m_values.front()));
                    m_values.pop_front();
                } else if (m_closed) {
                    co_return std::nullopt;
                }
            }
            if (value) {
                ring(m_space_doorbell);
                co_return value;
            }
            // A close may have come with values queued just before it: the loop looks again.
            auto [ec] = co_await m_value_doorbell.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (abandoned(ec)) co_return std::nullopt;
        }
    }

    // Nothing more can be queued; what is queued stays poppable.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        // Wakes every waiter; a closed doorbell answers every later wait at once.
        m_value_doorbell.close();
        m_space_doorbell.close();
    }

    // Drops what is queued.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_values.clear();
    }

    bool closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    // Rung outside the lock. A waiter re-checks the queue after every ring, so a ring that
    // finds the bell already rung is not lost.
    static void ring(Doorbell& doorbell) { doorbell.ring(); }

    // A wait that ended for anything but a ring or the close.
    static bool abandoned(boost::system::error_code ec) { return ec && ec != Doorbell::closed_error(); }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<T> m_values;
    bool m_closed = false;
    Doorbell m_value_doorbell;
    Doorbell m_space_doorbell;
};

}  // namespace async_support

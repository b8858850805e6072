// A queue between coroutines on any threads: producers push, one consumer at a time pops,
// waiting while it is empty. Closing lets the consumer drain what is queued and then yields
// nothing. A pop abandoned while it waits (cancellation) loses nothing: values stay queued
// until a pop takes them.
//
// The bound is on the queued values' total weight: by default each value weighs one, so the
// capacity counts values; a `Weight` that gives a value's size in bytes bounds the bytes.
// A value heavier than the free room waits until enough is popped, and one heavier than the
// whole capacity passes once the queue is empty, so no value waits for ever. Waiting pushes
// are not served in any order.
//
// Thread-safe; every member may be called from any thread.
#pragma once

#include <async_support/completion.h>
#include <async_support/doorbell.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace async_support {

// The weight of a queue that counts its values.
struct OneEach {
    template <class T>
    std::size_t operator()(const T&) const
    {
        return 1;
    }
};

template <class T, class Weight = OneEach>
class AsyncQueue {
public:
    // `capacity` bounds `push` and `try_push`; `push_unbounded` ignores it.
    explicit AsyncQueue(std::size_t capacity, Weight weight = {}) : m_capacity(capacity), m_weigh(std::move(weight)) {}

    // Queues a value, waiting while the queue has no room for it. False once the queue is closed.
    boost::asio::awaitable<bool> push(T value)
    {
        const std::size_t weight = m_weigh(value);
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed) co_return false;
                if (has_room(weight)) {
                    add(std::move(value), weight);
                    break;
                }
            }
            auto [ec] = co_await m_space_doorbell.async_wait(use_awaitable_with_error_code);
            if (abandoned(ec)) co_return false;
        }
        ring(m_value_doorbell);
        co_return true;
    }

    // Queues a value if there is room for it, without waiting. False when there is none or the
    // queue is closed.
    bool try_push(T value)
    {
        const std::size_t weight = m_weigh(value);
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || !has_room(weight)) return false;
            add(std::move(value), weight);
        }
        ring(m_value_doorbell);
        return true;
    }

    // Queues a value without waiting. False once the queue is closed.
    bool push_unbounded(T value)
    {
        const std::size_t weight = m_weigh(value);
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return false;
            add(std::move(value), weight);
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
                if (!m_entries.empty()) {
                    value.emplace(std::move(m_entries.front().value));
                    m_weight -= m_entries.front().weight;
                    m_entries.pop_front();
                } else if (m_closed) {
                    co_return std::nullopt;
                }
            }
            if (value) {
                ring(m_space_doorbell);
                co_return value;
            }
            // A close may have come with values queued just before it: the loop looks again.
            auto [ec] = co_await m_value_doorbell.async_wait(use_awaitable_with_error_code);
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
        {
            std::lock_guard lock(m_mutex);
            m_entries.clear();
            m_weight = 0;
        }
        ring(m_space_doorbell);
    }

    bool closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    bool empty() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.empty();
    }

    // The total weight of the values queued now.
    std::size_t weight() const
    {
        std::lock_guard lock(m_mutex);
        return m_weight;
    }

private:
    struct Entry {
        T value;
        std::size_t weight;
    };

    // Under the lock. Values that push_unbounded let in may have filled the queue beyond its
    // capacity.
    bool has_room(std::size_t weight) const
    {
        return m_entries.empty() || (m_weight <= m_capacity && weight <= m_capacity - m_weight);
    }

    // Under the lock.
    void add(T value, std::size_t weight)
    {
        m_entries.push_back(Entry{std::move(value), weight});
        m_weight += weight;
    }

    // Rung outside the lock. A waiter re-checks the queue after every ring, so a ring that
    // finds the bell already rung is not lost.
    static void ring(Doorbell& doorbell) { doorbell.ring(); }

    // A wait that ended for anything but a ring or the close.
    static bool abandoned(boost::system::error_code ec) { return ec && ec != Doorbell::closed_error(); }

    const std::size_t m_capacity;
    const Weight m_weigh;
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::size_t m_weight = 0;
    bool m_closed = false;
    Doorbell m_value_doorbell;
    Doorbell m_space_doorbell;
};

}  // namespace async_support

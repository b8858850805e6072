// An async mutex whose waiters are served in arrival order, from one wait list owned by the
// mutex. A wait abandoned through cancellation gives up its place (or, if the lock was
// already handed to it, passes it on).
// Thread-safe.
#pragma once

#include <async_support/completion.h>
#include <async_support/wait_list.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace async_support {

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

private:
    struct State : detail::WaitList {
        bool locked = false;
    };

    // Completes once the lock is this waiter's: at once if it came free meanwhile, or when
    // unlock() hands it over.
    template <class Token>
    auto async_wait_turn(Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state = m_state](auto handler) {
                std::unique_lock lock(state->mutex);
                if (state->locked) {
                    state->add(std::move(handler));
                    return;
                }
                state->locked = true;
                lock.unlock();
                detail::WaitList::resume(detail::WaitList::Wake(std::move(handler)), {});
            },
            token);
    }

public:
    AsyncMutex() : m_state(std::make_shared<State>()) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Nothing when the wait was abandoned.
    boost::asio::awaitable<std::optional<Guard>> lock()
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->locked) {
                m_state->locked = true;
                co_return std::optional<Guard>(Guard(this));
            }
        }
        auto [ec] = co_await async_wait_turn(use_awaitable_with_error_code);
        if (ec) co_return std::nullopt;
        // Handed over just as the wait was abandoned: the next waiter gets it.
        const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
            unlock();
            co_return std::nullopt;
        }
        co_return std::optional<Guard>(Guard(this));
    }

    // How many lock() calls wait for their turn now.
    std::size_t waiting() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->size();
    }

private:
    // Hands the lock to the oldest waiter, who then holds it, or frees it.
    void unlock()
    {
        std::unique_lock lock(m_state->mutex);
        auto next = m_state->take_oldest();
        if (!next) {
            m_state->locked = false;
            return;
        }
        lock.unlock();
        detail::WaitList::resume(std::move(*next), {});
    }

    std::shared_ptr<State> m_state;
};

}  // namespace async_support

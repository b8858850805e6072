// A wake-up signal between threads. A ring wakes every waiter; a ring while nobody waits is
// kept (once) for the next wait; closing answers every waiter and every later wait at once
// with `Doorbell::closed_error()`. A wait abandoned through cancellation completes with
// operation_aborted and leaves the bell as it was. (Asio's own channels lose track of their
// state when a waiting receive is cancelled, so the queues here do not wait on them.)
//
// Thread-safe. Completions run on the waiter's associated executor, never inline.
#pragma once

#include <async_support/wait_list.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>

#include <memory>
#include <mutex>
#include <utility>

namespace async_support {

class Doorbell {
public:
    // What a wait on a closed bell completes with.
    static boost::system::error_code closed_error() { return boost::asio::experimental::error::channel_closed; }

    Doorbell() : m_state(std::make_shared<State>()) {}
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    template <class Token>
    auto async_wait(Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state = m_state](auto handler) {
                std::unique_lock lock(state->mutex);
                if (!state->rung && !state->closed) {
                    state->add(std::move(handler));
                    return;
                }
                state->rung = false;
                const auto ec = state->closed ? closed_error() : boost::system::error_code();
                lock.unlock();
                detail::WaitList::resume(detail::WaitList::Wake(std::move(handler)), ec);
            },
            token);
    }

    void ring() { finish(/*close=*/false); }
    void close() { finish(/*close=*/true); }

private:
    struct State : detail::WaitList {
        bool rung = false;
        bool closed = false;
    };

    void finish(bool close)
    {
        std::unique_lock lock(m_state->mutex);
        if (close) m_state->closed = true;
        if (m_state->empty()) {
            if (!close) m_state->rung = true;
            return;
        }
        auto waits = m_state->take_all();
        lock.unlock();
        const auto ec = close ? closed_error() : boost::system::error_code();
        for (auto& wait : waits) detail::WaitList::resume(std::move(wait), ec);
    }

    std::shared_ptr<State> m_state;
};

}  // namespace async_support

/*
 * A bounded channel that carries no data, only a count of refresh signals, from WatcherHandle to
 * RefreshReceiver. Both share one State, whose mutex guards the count and the receiver's liveness.
 * A refresh raises the count and rings the doorbell; the receiver waits, then takes the whole
 * count at once.
 */
#include "watcher/refresh_channel.h"

#include <async_support/completion.h>
#include <async_support/doorbell.h>

#include <boost/asio/use_awaitable.hpp>

#include <mutex>

namespace kestrune_delegate::watcher {

struct WatcherHandle::State {
    explicit State(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::size_t queued = 0;
    bool receiver_alive = true;
    async_support::Doorbell doorbell;  // rung for every signal queued
};

std::pair<WatcherHandle, RefreshReceiver> make_refresh_channel(std::size_t capacity)
{
    auto state = std::make_shared<WatcherHandle::State>(capacity);
    return {WatcherHandle(state), RefreshReceiver(state)};
}

void WatcherHandle::refresh() const
{
    {
        std::lock_guard lock(m_state->mutex);
        // A full queue drops the signal without loss of a wake-up: with capacity 1, a second
        // refresh before take_all adds nothing to the one pending.
        if (!m_state->receiver_alive || m_state->queued >= m_state->capacity) return;
        ++m_state->queued;
    }
    m_state->doorbell.ring();
}

RefreshReceiver::~RefreshReceiver()
{
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    m_state->receiver_alive = false;
    m_state->queued = 0;
}

bool RefreshReceiver::ready() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->queued > 0;
}

std::size_t RefreshReceiver::take_all()
{
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->queued, 0);
}

boost::asio::awaitable<void> RefreshReceiver::wait()
{
    // A ring kept from a signal that was taken since wakes this loop once more: harmless.
    while (!ready()) {
        auto [ec] = co_await m_state->doorbell.async_wait(async_support::use_awaitable_with_error_code);
        // This returns without a signal, so the caller must check the count.
        if (ec) co_return;  // cancelled
    }
}

}  // namespace kestrune_delegate::watcher

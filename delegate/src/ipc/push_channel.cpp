/*
 * Fans each sent value out to its receivers through one mutex-guarded State: a bounded deque of
 * the latest values, numbered in send order, and a list of suspended receives. A receiver keeps
 * only the number it wants next, so a slow one never holds up the sender; it drops behind the
 * deque and is told how many values it missed. A send wakes the suspended receives, and each then
 * looks at the deque again itself instead of being handed the value.
 */
#include "ipc/push_channel.h"

#include "ipc/waiter.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <vector>

namespace kestrune_delegate::ipc {

namespace asio = boost::asio;
using ReceiveWaiter = Waiter<boost::system::error_code>;

struct PushSender::State {
    explicit State(std::size_t capacity) : capacity(capacity) {}

    std::size_t capacity;
    std::mutex mutex;
    std::deque<PushValue> values;  // the most recent ones; the last has sequence number next_seq - 1
    std::uint64_t next_seq = 0;
    std::uint64_t next_wait_id = 0;
    std::size_t receivers = 0;
    std::vector<std::pair<std::uint64_t, ReceiveWaiter>> waiters;  // pending receives by wait id

    // Number of the oldest value still held, or next_seq when there is none; call it with the
    // mutex held. With capacity 2 and five sends, next_seq is 5, values 3 and 4 remain, and this
    // gives 3.
    std::uint64_t first_seq() const { return next_seq - values.size(); }

    static void complete(ReceiveWaiter waiter, boost::system::error_code ec) { std::move(waiter).post(ec); }

    // Completes the pending receive `wait_id`, if it still waits.
    void wake(std::uint64_t wait_id, boost::system::error_code ec)
    {
        // A send may already have taken this entry; ids are not reused, so a late cancellation
        // then finds nothing to complete.
        std::unique_lock lock(mutex);
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (it->first != wait_id) continue;
            ReceiveWaiter waiter = std::move(it->second);
            waiters.erase(it);
            lock.unlock();
            complete(std::move(waiter), ec);
            return;
        }
    }
};

namespace {

// Suspends until a value with sequence number `next` or later exists (completing at once when
// one does), or until the awaiting coroutine is cancelled.
template <typename Token>
auto async_wait_for(const std::shared_ptr<PushSender::State>& state, std::uint64_t next, Token&& token)
{
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [state, next](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            ReceiveWaiter waiter(std::move(handler));
            std::unique_lock lock(state->mutex);
            // Checked under the same lock that adds the waiter: a value sent since the receiver
            // last looked at the deque would otherwise leave it suspended until the following
            // send.
            if (state->next_seq > next) {
                lock.unlock();
                PushSender::State::complete(std::move(waiter), {});
                return;
            }
            const std::uint64_t wait_id = state->next_wait_id++;
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr(state), wait_id](asio::cancellation_type) {
                    if (auto alive = weak.lock()) alive->wake(wait_id, asio::error::operation_aborted);
                });
            }
            state->waiters.emplace_back(wait_id, std::move(waiter));
        },
        token);
}

}  // namespace

PushSender::PushSender(std::size_t capacity) : m_state(std::make_shared<State>(capacity)) {}

void PushSender::send(boost::json::value value) const
{
    auto shared = std::make_shared<const boost::json::value>(std::move(value));
    std::vector<std::pair<std::uint64_t, ReceiveWaiter>> woken;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->values.push_back(std::move(shared));
        if (m_state->values.size() > m_state->capacity) m_state->values.pop_front();
        ++m_state->next_seq;
        // Taking the whole list under the lock leaves each waiter to either this send or a
        // cancellation, not both; they are completed once the mutex is free.
        woken.swap(m_state->waiters);
    }
    for (auto& entry : woken) State::complete(std::move(entry.second), {});
}

PushReceiver PushSender::subscribe() const
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->receivers;
    return PushReceiver(m_state, m_state->next_seq);
}

std::size_t PushSender::receiver_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->receivers;
}

PushReceiver::PushReceiver(std::shared_ptr<PushSender::State> state, std::uint64_t next)
    : m_state(std::move(state)), m_next(next)
{
}

PushReceiver::PushReceiver(PushReceiver&& other) noexcept
    : m_state(std::move(other.m_state)), m_next(other.m_next)
{
}

PushReceiver::~PushReceiver()
{
    // A moved-from receiver has no state, and its place in the count passed to the new one.
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    --m_state->receivers;
}

asio::awaitable<PushReceiver::Message> PushReceiver::receive()
{
    for (;;) {
        {
            std::lock_guard lock(m_state->mutex);
            const std::uint64_t first = m_state->first_seq();
            // With values 3 and 4 held, a receiver still at 1 gets Lagged{2} and moves to 3, which
            // the next call returns.
            if (m_next < first) {
                const std::uint64_t missed = first - m_next;
                m_next = first;
                co_return Lagged{missed};
            }
            if (m_next < m_state->next_seq) {
                PushValue value = m_state->values[m_next - first];
                ++m_next;
                co_return value;
            }
        }
        co_await async_wait_for(m_state, m_next, asio::use_awaitable);
    }
}

}  // namespace kestrune_delegate::ipc

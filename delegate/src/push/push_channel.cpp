#include "push/push_channel.h"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace kestrune_delegate::push {

namespace asio = boost::asio;

struct PushSender::State {
    explicit State(std::size_t capacity) : capacity(capacity) {}

    std::size_t capacity;
    std::mutex mutex;
    std::deque<PushValue> values;  // the most recent ones; the last has sequence number next_seq - 1
    std::uint64_t next_seq = 0;
    // One bell per receiver: a send rings each, and a bell keeps its ring for a receiver that
    // is not waiting at that moment, so no receiver misses a wake-up.
    std::vector<std::shared_ptr<async_support::Doorbell>> doorbells;

    std::uint64_t first_seq() const { return next_seq - values.size(); }
};

PushSender::PushSender(std::size_t capacity) : m_state(std::make_shared<State>(capacity)) {}

void PushSender::send(boost::json::value value) const
{
    auto shared = std::make_shared<const boost::json::value>(std::move(value));
    std::vector<std::shared_ptr<async_support::Doorbell>> to_ring;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->values.push_back(std::move(shared));
        if (m_state->values.size() > m_state->capacity) m_state->values.pop_front();
        ++m_state->next_seq;
        to_ring = m_state->doorbells;
    }
    for (const auto& doorbell : to_ring) doorbell->ring();
}

PushReceiver PushSender::subscribe() const
{
    auto doorbell = std::make_shared<async_support::Doorbell>();
    std::lock_guard lock(m_state->mutex);
    m_state->doorbells.push_back(doorbell);
    return PushReceiver(m_state, std::move(doorbell), m_state->next_seq);
}

std::size_t PushSender::receiver_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->doorbells.size();
}

PushReceiver::PushReceiver(std::shared_ptr<PushSender::State> state, std::shared_ptr<async_support::Doorbell> doorbell,
                           std::uint64_t next)
    : m_state(std::move(state)), m_doorbell(std::move(doorbell)), m_next(next)
{
}

PushReceiver::PushReceiver(PushReceiver&& other) noexcept
    : m_state(std::move(other.m_state)), m_doorbell(std::move(other.m_doorbell)), m_next(other.m_next)
{
}

PushReceiver::~PushReceiver()
{
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    std::erase(m_state->doorbells, m_doorbell);
}

asio::awaitable<PushReceiver::Message> PushReceiver::receive()
{
    for (;;) {
        {
            std::lock_guard lock(m_state->mutex);
            const std::uint64_t first = m_state->first_seq();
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
        // A ring kept from a value already taken wakes this loop once more: harmless.
        co_await m_doorbell->async_wait(asio::use_awaitable);
    }
}

}  // namespace kestrune_delegate::push

/*
 * Walks the node's sessions through weak pointers to fan out a contract's new state, add up what
 * is queued, and free budget by closing a session. An entry whose session is gone is skipped, so a
 * session may end without being removed first. The meters built here carry a callback to
 * make_room(), which picks a session with largest_holder_besides() and drops it.
 */
#include "sessions.h"

#include "log.h"

#include <freenet_api/codec.h>

namespace localnode {

void Sessions::notify_subscribers(const StoredContract& contract)
{
    const freenet_api::HostResult notification = freenet_api::contract_answer(
        freenet_api::UpdateNotification{contract.key, freenet_api::FullStateUpdate{contract.state}});
    int told = 0;
    for (auto& [number, weak] : m_sessions) {
        auto session = weak.lock();
        if (!session || !session->subscribed(contract.key.instance_id)) continue;
        session->notify(notification);
        ++told;
    }
    if (told > 0) {
        log_line("notified " + std::to_string(told) + " subscriber(s) of " +
                 freenet_keys::contract_id_text(contract.key.instance_id));
    }
}

std::set<freenet_api::InstanceId> Sessions::subscribed_contracts() const
{
    std::set<freenet_api::InstanceId> subscribed;
    for (const auto& [number, weak] : m_sessions) {
        if (auto session = weak.lock())
            subscribed.insert(session->subscriptions().begin(), session->subscriptions().end());
    }
    return subscribed;
}

std::size_t Sessions::queued_bytes() const
{
    std::size_t queued = 0;
    for (const auto& [number, weak] : m_sessions) {
        if (auto session = weak.lock()) queued += session->queued_bytes();
    }
    return queued;
}

metered_transport::Meter Sessions::connection_meter()
{
    // The callback captures `this`, so the Sessions object must stay at its address and outlive
    // the meters made from it.
    return metered_transport::Meter(
        m_budget, metered_transport::Meter::no_share,
        [this](const metered_transport::Meter& asking, std::size_t bytes) { return make_room(asking, bytes); });
}

bool Sessions::make_room(const metered_transport::Meter& asking, std::size_t bytes)
{
    // Counts what the asker already holds plus what it wants: exactly the share passes, one byte
    // more is refused before another session is considered.
    if (asking.held() + bytes > session_share_bytes) return false;
    auto largest = largest_holder_besides(asking);
    if (!largest) return false;
    log_line(largest->name() + " holds " + std::to_string(largest->held_bytes()) +
                 " bytes, the most of any connection, and the node's budget of " + std::to_string(m_budget.limit()) +
                 " bytes has no room for " + std::to_string(bytes) + " more bytes of another - closing it",
             LogLevel::warn);
    largest->drop();
    // True means that one session was dropped, not that `bytes` now fit.
    return true;
}

std::shared_ptr<Session> Sessions::largest_holder_besides(const metered_transport::Meter& asking) const
{
    std::shared_ptr<Session> largest;
    for (const auto& [number, weak] : m_sessions) {
        auto session = weak.lock();
        // Meters are compared by address, so the asker is never chosen, even when it holds the
        // most.
        if (!session || &session->meter() == &asking || session->held_bytes() == 0) continue;
        // Strictly greater, so a tie keeps the lower id: of 5, 9 and 9 bytes, the first 9 wins.
        if (!largest || session->held_bytes() > largest->held_bytes()) largest = std::move(session);
    }
    return largest;
}

void Sessions::drop_all()
{
    for (auto& [number, weak] : m_sessions) {
        if (auto session = weak.lock()) session->drop();
    }
}

}  // namespace localnode

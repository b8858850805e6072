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

void Sessions::drop_all()
{
    for (auto& [number, weak] : m_sessions) {
        if (auto session = weak.lock()) session->drop();
    }
}

}  // namespace localnode

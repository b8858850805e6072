// The open sessions of a node, and the fan-out of a contract's new state to the sessions
// subscribed to it. Network executor only.
#pragma once

#include "contract_store.h"
#include "session.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace localnode {

class Sessions {
public:
    void add(const std::shared_ptr<Session>& session) { m_sessions[session->id()] = session; }
    void remove(std::uint64_t id) { m_sessions.erase(id); }

    // Every session subscribed to the contract hears its new state.
    void notify_subscribers(const StoredContract& contract);
    // The contracts some session is subscribed to.
    std::set<freenet_api::InstanceId> subscribed_contracts() const;
    // The bytes of messages queued for sending across the sessions.
    std::size_t queued_bytes() const;
    // Closes every session's socket (the node stops).
    void drop_all();

private:
    std::map<std::uint64_t, std::weak_ptr<Session>> m_sessions;
};

}  // namespace localnode

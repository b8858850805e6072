// The open sessions of a node, the fan-out of a contract's new state to the sessions
// subscribed to it, and the node-wide budget of what the sessions hold for their clients.
//
// The budget is made room in, not waited for: when it has none for what a session asks
// within its share (one longest message and a full queue), the sessions that hold the most
// are closed until it has. Waiting would let a few clients that read nothing, or leave their
// streams unfinished, keep every other client's requests unanswered; closing the largest
// holders ends exactly those. A session that asks beyond its share while the budget is full
// is closed itself. Network executor only.
#pragma once

#include "contract_store.h"
#include "session.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace localnode {

class Sessions final : public HeldBytesBudget {
public:
    // What one session may hold and still make room in a full budget.
    static constexpr std::size_t session_share_bytes = freenet_api::max_chunked_bytes + Session::queue_limit_bytes;

    explicit Sessions(std::size_t budget_bytes) : m_budget_bytes(budget_bytes) {}

    void add(const std::shared_ptr<Session>& session) { m_sessions[session->id()] = session; }
    void remove(std::uint64_t id) { m_sessions.erase(id); }

    // Every session subscribed to the contract hears its new state.
    void notify_subscribers(const StoredContract& contract);
    // The contracts some session is subscribed to.
    std::set<freenet_api::InstanceId> subscribed_contracts() const;
    // The bytes of messages queued for sending across the sessions.
    std::size_t queued_bytes() const;
    // The bytes counted against the budget across the sessions.
    std::size_t held_bytes() const { return m_held_bytes; }
    // Closes every session's socket (the node stops).
    void drop_all();

    bool take(Session& asking, std::size_t bytes) override;
    void give_back(std::size_t bytes) override { m_held_bytes -= bytes; }

private:
    // The session other than `asking` that holds the most, if any holds anything.
    std::shared_ptr<Session> largest_holder_besides(const Session& asking) const;

    std::map<std::uint64_t, std::weak_ptr<Session>> m_sessions;
    const std::size_t m_budget_bytes;
    std::size_t m_held_bytes = 0;
};

}  // namespace localnode

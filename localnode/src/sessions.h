// The open sessions of a node, the fan-out of a contract's new state to the sessions
// subscribed to it, and the node-wide budget (metered_transport's ByteBudget) of what its
// connections hold: the sessions, the opening handshakes and the outgoing peer links.
//
// The budget is made room in, not waited for: when it has none for what a connection asks
// within its share (one longest message and a full queue), the sessions that hold the most
// are closed until it has. Waiting would let a few clients that read nothing, or leave their
// streams unfinished, keep every other client's requests unanswered; closing the largest
// holders ends exactly those. A session that asks beyond its share while the budget is full
// is closed itself. Network executor only.
#pragma once

#include "contract_store.h"
#include "session.h"

#include <metered_transport/byte_budget.h>
#include <metered_transport/meter.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace localnode {

class Sessions {
public:
    // What one session may hold and still make room in a full budget.
    static constexpr std::size_t session_share_bytes = freenet_api::max_chunked_bytes + Session::queue_limit_bytes;

    explicit Sessions(std::size_t budget_bytes) : m_budget(budget_bytes) {}

    // The node's budget, for connections that make no room in it (the outgoing peer links).
    metered_transport::ByteBudget& budget() { return m_budget; }
    // A meter for a client or incoming peer connection, which makes room by closing sessions.
    metered_transport::Meter connection_meter();

    void add(const std::shared_ptr<Session>& session) { m_sessions[session->id()] = session; }
    void remove(std::uint64_t id) { m_sessions.erase(id); }

    // Every session subscribed to the contract hears its new state.
    void notify_subscribers(const StoredContract& contract);
    // The contracts some session is subscribed to.
    std::set<freenet_api::InstanceId> subscribed_contracts() const;
    // The bytes of messages queued for sending across the sessions.
    std::size_t queued_bytes() const;
    // The bytes held on the node's budget.
    std::size_t held_bytes() const { return m_budget.held(); }
    // Closes every session's socket (the node stops).
    void drop_all();

private:
    // Closes the session that holds the most, for `asking` within its share; false when
    // `asking` is beyond it or no other session holds anything.
    bool make_room(const metered_transport::Meter& asking, std::size_t bytes);
    // The session other than `asking`'s that holds the most, if any holds anything.
    std::shared_ptr<Session> largest_holder_besides(const metered_transport::Meter& asking) const;

    std::map<std::uint64_t, std::weak_ptr<Session>> m_sessions;
    metered_transport::ByteBudget m_budget;
};

}  // namespace localnode

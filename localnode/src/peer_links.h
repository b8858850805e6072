// Links between stand-in nodes. Each node keeps one outgoing link to every peer it knows
// (named with --peer, or one that linked to it), over the peer path of the other node's
// client interface. Over it, for every contract both hold, a node subscribes with its
// summary (the peer answers with the delta it lacks, then notifies every change) and sends
// its own changes as deltas against the summary the peer last reported. A GET or SUBSCRIBE
// of a contract the node lacks asks its peers for it first, and only a contract asked for
// so is stored from a peer's answer.
//
// Links go to loopback addresses only, to max_peer_links peers at most (peer_policy.h); a
// link that another node's handshake brought and that fails five times in a row (no
// connection, or one that ends before the peer tells who it is) is dropped, while one named with --peer is retried for
// as long as the node runs.
#pragma once

#include "contract_store.h"

#include <freenet_api/messages.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace localnode {

// What the links need of their node. Called on the node's network executor.
class PeerHost {
public:
    virtual ~PeerHost() = default;
    virtual boost::asio::any_io_executor network_executor() = 0;
    virtual std::string own_peer_id() = 0;
    virtual std::string own_address() = 0;
    virtual std::chrono::milliseconds sync_interval() = 0;
    virtual std::chrono::milliseconds retry_interval() = 0;

    virtual boost::asio::awaitable<std::vector<InstanceId>> held() = 0;
    virtual boost::asio::awaitable<std::optional<StoredContract>> find(InstanceId id) = 0;
    virtual boost::asio::awaitable<std::optional<Bytes>> summary_of(InstanceId id) = 0;
    virtual boost::asio::awaitable<std::optional<Bytes>> delta_for(InstanceId id, Bytes summary) = 0;
    // Merges what a peer sent into a held contract; subscribers hear of a change.
    virtual boost::asio::awaitable<void> merge_from_peer(InstanceId id, freenet_api::UpdateData data) = 0;
    // Stores a contract a peer handed over, with the checks of a PUT.
    virtual boost::asio::awaitable<bool> store_from_peer(freenet_api::ContractContainer contract, Bytes state) = 0;
};

class PeerLinks {
public:
    // `host_life` keeps the host alive while a link's task runs.
    static std::unique_ptr<PeerLinks> create(PeerHost& host, std::weak_ptr<void> host_life);
    virtual ~PeerLinks() = default;

    // Starts (once) an outgoing link to the node at `url` (ws://host:port).
    virtual void link_to(const std::string& url) = 0;
    // Another node linked to this one: link back to the address it serves on.
    virtual void on_incoming(const std::string& peer_id, const std::string& address) = 0;
    virtual void on_incoming_closed(const std::string& peer_id) = 0;
    // A held contract changed here: peers get the change soon.
    virtual void on_changed(const InstanceId& id) = 0;
    // When this node lacks the contract, asks its linked peers for it, one after another.
    virtual boost::asio::awaitable<void> fetch_if_missing(InstanceId id) = 0;
    // (peer id, address) of every linked peer.
    virtual std::vector<std::pair<std::string, std::string>> linked() const = 0;
    virtual void stop() = 0;
};

}  // namespace localnode

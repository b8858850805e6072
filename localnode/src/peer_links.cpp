/*
 * Holds the outgoing links to other nodes and uses them to keep contracts in step. Each link has
 * one coroutine, run, which connects, asks the peer who it is, then runs read_answers and sync
 * side by side until either ends, and retries after a pause. Sync decides what to send from the
 * link's sets, maps and hashes, which read_answers fills from the peer's answers; a poke wakes
 * sync early when a contract changed. All of this state is touched without locks, so the calls
 * must come on the network executor.
 */
#include "peer_links.h"

#include "log.h"
#include "peer_policy.h"

#include <async_support/async_queue.h>
#include <async_support/completion.h>
#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>
#include <freenet_keys/contract_key.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <set>

namespace localnode {

namespace asio = boost::asio;
using asio::awaitable;
using async_support::use_awaitable_with_error_code;
using namespace freenet_api;

namespace {

constexpr auto fetch_timeout = std::chrono::seconds(5);
// The drop comes on the fifth failure in a row: failures one to four are each followed by a retry
// pause.
constexpr int max_failed_attempts = 5;

std::string address_of(const std::string& url)
{
    std::string rest = url.rfind("ws://", 0) == 0 ? url.substr(5) : url;
    return rest.substr(0, rest.find('/'));
}

// One outgoing link and what it knows of the peer at its end. Network executor only.
struct Link {
    Link(std::string peer_url, bool named_peer)
        : url(std::move(peer_url)), address(address_of(url)), named(named_peer), pokes(1 << 16)
    {
    }

    // Must stay declared before address, which is computed from this member while the object is
    // being built.
    const std::string url;
    const std::string address;
    const bool named;         // named with --peer: kept however often it fails
    int failed_attempts = 0;  // in a row
    // Empty until the peer answers the diagnostics query on the current connection, so it also
    // tells whether the peer has answered.
    std::string remote_peer_id;
    // Null while no connection is open. Other coroutines must test it before using it.
    std::unique_ptr<NodeLink> node;
    std::set<InstanceId> subscribed;                    // subscriptions made on this connection
    std::set<InstanceId> remote_holds;                  // contracts the peer said it holds
    std::map<InstanceId, Bytes> remote_summary;         // the peer's summary after our last update
    std::map<InstanceId, freenet_keys::Hash32> pushed;  // hash of the state last sent there
    // A multimap, because several requests can wait for the same contract on one link, each with a
    // queue of its own.
    std::multimap<InstanceId, std::shared_ptr<async_support::AsyncQueue<bool>>> fetches;
    async_support::AsyncQueue<std::optional<InstanceId>> pokes;  // a contract that changed, or nothing for all
    bool stopped = false;
};

class Links final : public PeerLinks {
public:
    // The host owns this object, so a strong pointer kept here would form a cycle and neither
    // would be freed.
    Links(PeerHost& host, std::weak_ptr<void> host_life) : m_host(host), m_host_life(std::move(host_life)) {}

    void link_to(const std::string& url) override { add_link(url, /*named=*/true); }

    // Links back to a node that linked here. The exchange of links stops there: the other node
    // already has a link to this address, and add_link ignores a second one.
    void on_incoming(const std::string&, const std::string& address) override
    {
        if (!address.empty()) add_link("ws://" + address, /*named=*/false);
    }

    void on_incoming_closed(const std::string&) override {}

    void on_changed(const InstanceId& id) override
    {
        // A link without a connection is skipped without losing the change, since sync starts each
        // new connection with a pass over every held contract.
        for (const auto& link : m_links) {
            if (link->node) link->pokes.push_unbounded(id);
        }
    }

    // Asks the connected peers one after another until one copy is stored, waiting up to five
    // seconds for each: two silent peers cost about ten seconds. The caller gets no result and has
    // to look in the store again.
    awaitable<void> fetch_if_missing(InstanceId id) override
    {
        const auto held = co_await m_host.find(id);
        if (held) co_return;
        // A copy: links come and go while this one waits.
        const auto links = m_links;
        for (const auto& link : links) {
            if (!link->node || link->node->ended()) continue;
            auto done = std::make_shared<async_support::AsyncQueue<bool>>(1);
            // Registered before the request goes out, because read_answers stores a copy only
            // while a fetch of that contract is registered, and the answer may arrive while the
            // send is still suspended.
            link->fetches.emplace(id, done);
            auto get = contract_request(GetRequest{.key = id, .return_contract_code = true});
            co_await link->node->send(std::move(get));
            using namespace asio::experimental::awaitable_operators;
            asio::steady_timer timer(m_host.network_executor(), fetch_timeout);
            auto outcome = co_await (done->pop() || timer.async_wait(asio::use_awaitable));
            // Removes only this call's entry, told apart by its queue, so other fetches of the
            // same contract keep waiting. It runs after a timeout too.
            std::erase_if(link->fetches, [&](const auto& entry) { return entry.second == done; });
            // Index 0 means the peer answered before the timer. A false answer, for a contract not
            // found or not stored, moves on to the next link.
            if (outcome.index() == 0 && std::get<0>(outcome).value_or(false)) co_return;
        }
    }

    std::vector<std::pair<std::string, std::string>> linked() const override
    {
        std::vector<std::pair<std::string, std::string>> peers;
        for (const auto& link : m_links) {
            if (link->node && !link->node->ended() && !link->remote_peer_id.empty()) {
                peers.emplace_back(link->remote_peer_id, link->address);
            }
        }
        return peers;
    }

    void stop() override
    {
        for (const auto& link : m_links) {
            link->stopped = true;
            // Closing the queue wakes sync, whose return also ends read_answers. A link that is
            // connecting or pausing sees the stopped flag when its wait is over.
            link->pokes.close();
            if (link->node) link->node->discard();
        }
    }

private:
    // Starts (once) a link to the address of `url`, when the peer limits allow it.
    void add_link(const std::string& url, bool named)
    {
        const std::string address = address_of(url);
        if (address.empty() || address == m_host.own_address()) return;
        for (const auto& link : m_links) {
            if (link->address == address) return;
        }
        // The count includes links that are still retrying; one dropped by keeps_failing makes
        // room again.
        if (auto refused = refusal_of_peer(address, m_links.size())) {
            log_line("not linking to peer " + address + ": " + *refused, LogLevel::warn);
            return;
        }
        // Rebuilt from the address, so a path in the given URL is gone before run appends its own.
        auto link = std::make_shared<Link>("ws://" + address, named);
        m_links.push_back(link);
        asio::co_spawn(m_host.network_executor(), run(m_host_life.lock(), link), asio::detached);
    }

    // A link that came from another node's handshake and failed this often in a row (no
    // connection, or one that ended before the peer said who it is) is dropped: that node
    // named an address where no node answers.
    bool keeps_failing(Link& link)
    {
        // Named links return before the increment, so their failures are never counted. For the
        // others, the count goes back to zero once the peer says who it is.
        if (link.named || ++link.failed_attempts < max_failed_attempts) return false;
        log_line("peer " + link.address + " dropped after " + std::to_string(link.failed_attempts) +
                     " failed attempts to link",
                 LogLevel::warn);
        // The caller's shared pointer keeps the link alive after this erase. A later handshake may
        // name the address again and start a fresh link.
        std::erase_if(m_links, [&](const auto& held) { return held.get() == &link; });
        return true;
    }

    // Holding host_alive for the coroutine's whole life keeps the host, and with it this object,
    // valid across every suspension.
    awaitable<void> run(std::shared_ptr<void> host_alive, std::shared_ptr<Link> link)
    {
        if (!host_alive) co_return;
        asio::steady_timer pause(m_host.network_executor());
        bool announced_failure = false;
        while (!link->stopped) {
            const std::string target = link->url + "/v1/peer?encodingProtocol=native&peer_id=" + m_host.own_peer_id() +
                                       "&address=" + m_host.own_address();
            // The outgoing links share the budget of the process's node links, which outlives the
            // node: a link's coroutine can end after the node has gone.
            auto connected = co_await NodeLink::connect(m_host.network_executor(), target);
            // A stop during the connect found no node to discard, so the new connection is given
            // up here.
            if (link->stopped) co_return;
            if (connected) {
                announced_failure = false;
                link->node = std::move(connected).value();
                // What was learned on the previous connection no longer counts: an old hash in
                // pushed, for example, would keep sync from sending a state the peer may lack.
                // Pokes can go because the first pass covers everything.
                link->subscribed.clear();
                link->remote_holds.clear();
                link->remote_summary.clear();
                link->pushed.clear();
                link->pokes.clear();
                auto query = node_diagnostics_request();
                co_await link->node->send(std::move(query));
                using namespace asio::experimental::awaitable_operators;
                // Whichever side finishes first cancels the other, and both are over before node
                // is reset below; each of them dereferences it.
                co_await (read_answers(link) || sync(link));
                const bool answered = !link->remote_peer_id.empty();
                link->node.reset();
                link->remote_peer_id.clear();
                if (link->stopped) co_return;
                log_line("peer link to " + link->address + " ended");
                if (!answered && keeps_failing(*link)) co_return;
            } else {
                if (keeps_failing(*link)) co_return;
                if (!announced_failure) {
                    log_line("peer " + link->address + " not reachable yet (" + connected.error().message() +
                             "), retrying");
                    announced_failure = true;
                }
            }
            pause.expires_after(m_host.retry_interval());
            co_await pause.async_wait(use_awaitable_with_error_code);
        }
    }

    awaitable<void> read_answers(std::shared_ptr<Link> link)
    {
        for (;;) {
            HostResult answer = co_await link->node->receive();
            if (auto* failure = std::get_if<ErrorKind>(&answer)) {
                // A failure on a live link answers a single request, and reading goes on; only the
                // end of the link ends this loop.
                if (link->node->ended()) co_return;
                log_line("peer " + link->address + " answered: " + render_failure(*failure));
                continue;
            }
            auto& response = std::get<HostResponse>(answer);
            if (auto* diagnostics = std::get_if<NodeDiagnosticsResponse>(&response)) {
                if (diagnostics->node_info) {
                    link->remote_peer_id = diagnostics->node_info->peer_id;
                    link->failed_attempts = 0;
                    log_line("linked to peer " + link->remote_peer_id + " at " + link->address);
                }
                continue;
            }
            auto* contract = std::get_if<ContractResponse>(&response);
            if (!contract) continue;
            if (auto* note = std::get_if<UpdateNotification>(contract)) {
                UpdateData update = std::move(note->update);
                // If the merge changes the contract, the host calls on_changed, which pokes every
                // connected link, this one included. Later answers wait until the merge is done.
                co_await m_host.merge_from_peer(note->key.instance_id, std::move(update));
            } else if (auto* updated = std::get_if<UpdateResponse>(contract)) {
                // The next delta for this contract is made against this summary.
                link->remote_summary[updated->key.instance_id] = std::move(updated->summary);
            } else if (auto* subscribed = std::get_if<SubscribeResponse>(contract)) {
                if (subscribed->subscribed) {
                    link->remote_holds.insert(subscribed->key.instance_id);
                    // Sync held its update back until the peer confirmed that it has the contract;
                    // the poke sends it now instead of at the next full pass.
                    link->pokes.push_unbounded(subscribed->key.instance_id);
                } else {
                    // Forgetting the subscription makes the next pass over this contract ask
                    // again.
                    link->subscribed.erase(subscribed->key.instance_id);
                }
            } else if (auto* missing = std::get_if<NotFound>(contract)) {
                link->subscribed.erase(missing->instance_id);
                link->remote_holds.erase(missing->instance_id);
                finish_fetches(*link, missing->instance_id, false);
            } else if (auto* got = std::get_if<GetResponse>(contract)) {
                // Only a contract this node asked for is stored: a peer cannot fill the store.
                bool stored = false;
                if (got->contract && link->fetches.contains(got->key.instance_id)) {
                    ContractContainer container = std::move(*got->contract);
                    Bytes state = std::move(got->state);
                    stored = co_await m_host.store_from_peer(std::move(container), std::move(state));
                }
                finish_fetches(*link, got->key.instance_id, stored);
            }
        }
    }

    // One answer releases every fetch waiting for the contract. The entries stay in the map, as
    // each waiting call removes its own.
    static void finish_fetches(Link& link, const InstanceId& id, bool found)
    {
        auto [begin, end] = link.fetches.equal_range(id);
        for (auto it = begin; it != end; ++it) it->second->push_unbounded(found);
    }

    // Starts with every held contract, then handles one contract per poke, or all of them when the
    // timer runs out. The timer restarts after each pass, so a full pass comes only after a whole
    // interval without a poke.
    awaitable<void> sync(std::shared_ptr<Link> link)
    {
        asio::steady_timer timer(m_host.network_executor());
        std::optional<InstanceId> only;  // nothing: every held contract
        for (;;) {
            std::vector<InstanceId> ids;
            if (only) {
                ids.push_back(*only);
            } else {
                ids = co_await m_host.held();
            }
            for (const auto& id : ids) {
                if (!link->node || link->node->ended()) co_return;
                co_await sync_one(*link, id);
            }
            using namespace asio::experimental::awaitable_operators;
            timer.expires_after(m_host.sync_interval());
            auto woken = co_await (link->pokes.pop() || timer.async_wait(asio::use_awaitable));
            if (woken.index() == 0) {
                auto poke = std::get<0>(std::move(woken));
                // An empty outer optional means the queue was closed; an empty inner one would ask
                // for a full pass.
                if (!poke) co_return;  // stopped
                only = *poke;
            } else {
                only.reset();
            }
        }
    }

    // A contract takes two visits on a new connection: the first subscribes and normally stops at
    // the remote_holds check, and the second, poked by the peer's confirmation, sends the state.
    awaitable<void> sync_one(Link& link, const InstanceId& id)
    {
        auto contract = co_await m_host.find(id);
        if (!contract) co_return;
        if (!link.subscribed.contains(id)) {
            auto summary = co_await m_host.summary_of(id);
            if (!summary) co_return;
            // Noted before the send, so that a refusal read while the send is suspended can erase
            // it again; noted afterwards, it would outlive the refusal and block another try.
            link.subscribed.insert(id);
            auto subscribe = contract_request(SubscribeRequest{id, std::move(*summary)});
            co_await link.node->send(std::move(subscribe));
        }
        // The peer's own changes arrive through the subscription; only ours need sending.
        const auto state_hash = freenet_keys::blake3(contract->state);
        if (!link.remote_holds.contains(id)) co_return;
        // Makes the repeated full passes cheap: a state already sent on this connection is not
        // sent again.
        if (auto sent = link.pushed.find(id); sent != link.pushed.end() && sent->second == state_hash) co_return;
        // The whole state when no delta can be made: a failed delta must not lose the change.
        UpdateData data = FullStateUpdate{contract->state};
        if (auto known = link.remote_summary.find(id); known != link.remote_summary.end()) {
            Bytes summary = known->second;
            auto delta = co_await m_host.delta_for(id, std::move(summary));
            if (delta) data = DeltaUpdate{std::move(*delta)};
        }
        auto update = contract_request(UpdateRequest{contract->key, std::move(data)});
        auto sent = co_await link.node->send(std::move(update));
        // Recorded only after a successful send, so a failed one is tried again. The hash belongs
        // to the state read at the top; a change made meanwhile has another hash and goes out on a
        // later pass.
        if (sent) link.pushed[id] = state_hash;
    }

    PeerHost& m_host;
    std::weak_ptr<void> m_host_life;
    // The order of adding is also the order in which fetch_if_missing asks the peers.
    std::vector<std::shared_ptr<Link>> m_links;
};

}  // namespace

// host_life must share ownership of host: once it has expired, a link added here ends before
// connecting.
std::unique_ptr<PeerLinks> PeerLinks::create(PeerHost& host, std::weak_ptr<void> host_life)
{
    return std::make_unique<Links>(host, std::move(host_life));
}

}  // namespace localnode

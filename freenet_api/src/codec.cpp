/*
 * Turns client requests and node answers into the node's binary message layout and back. A message
 * is a run of nested tags followed by the fields of the chosen kind, without field names, so each
 * write function and its read counterpart must go through the same fields in the same order. The
 * encode functions fill one Writer and hand over its buffer; the decode functions pass one Reader
 * down, and the first failed read or unknown tag ends the decoding with an error. Some tags are a
 * variant's index, so reordering those variants changes the wire; others are written as plain
 * numbers.
 */
#include <freenet_api/codec.h>

#include "wire.h"

#include "overloaded.h"

#include <contract_io/encoding.h>

#include <type_traits>

namespace freenet_api {
namespace {

using kestrune::Error;
using kestrune::Result;
using wire::Reader;
using wire::Writer;

using detail::Overloaded;

// The wire size of one contract key, given as the entry size when a count of keys is read.
constexpr std::size_t key_bytes = 64;

// Builds text such as "unknown answer tag 7". An unknown tag ends the decoding because the layout
// of what follows it is not known, so there is no way to skip over it.
Error unknown_tag(std::string_view what, std::uint32_t tag)
{
    return Error("unknown " + std::string(what) + " tag " + std::to_string(tag));
}

// ---- shared pieces ------------------------------------------------------------------------

void write_container(Writer& out, const ContractContainer& container)
{
    out.u32(0);  // WebAssembly contract
    out.u32(0);  // interface version 1
    out.bytes(container.code);
    out.fixed(container.code_hash);
    out.bytes(container.parameters);
    out.key(container.key);
}

Result<ContractContainer> read_container(Reader& in)
{
    // FREENET_WIRE_TRY declares the named value from a read, or leaves the function with the
    // read's error, so the lines after it use the name without a check. The name lives in the
    // enclosing block, which is why switch cases that read something have braces.
    FREENET_WIRE_TRY(kind, in.u32("contract container kind"));
    if (kind != 0) return unknown_tag("contract container kind", kind);
    // Kind and version are both settled before the first field is read, since the field order
    // below holds for this one combination.
    FREENET_WIRE_TRY(version, in.u32("contract interface version"));
    if (version != 0) return unknown_tag("contract interface version", version);
    FREENET_WIRE_TRY(code, in.bytes("contract code"));
    FREENET_WIRE_TRY(code_hash, in.fixed32("code hash"));
    FREENET_WIRE_TRY(parameters, in.bytes("contract parameters"));
    FREENET_WIRE_TRY(key, in.key("contract key"));
    return ContractContainer{std::move(code), code_hash, std::move(parameters), key};
}

// Update data has contract_io's layout, shared with the contract interface; the variant
// order of UpdateData is its kind.
void write_update_data(Writer& out, const UpdateData& data)
{
    std::visit(
        [&](const auto& update) {
            // Parts that an alternative lacks stay at these empty defaults, and the kind tells the
            // reader which parts count. A RelatedDeltaUpdate, for example, sets related and delta
            // and leaves state empty.
            InstanceId related{};
            contract_io::ByteView state;
            contract_io::ByteView delta;
            // Each requires test asks whether the alternative has a member of that name. Renaming
            // such a member would still compile, but its data would silently be left out of the
            // message.
            if constexpr (requires { update.related; }) related = update.related;
            if constexpr (requires { update.state; }) state = update.state;
            if constexpr (requires { update.delta; }) delta = update.delta;
            // The cast is right only while the alternatives of UpdateData stand in the order of
            // contract_io's kinds. read_update_data matches kinds by name, so moving an
            // alternative would make writing and reading disagree.
            contract_io::write_update_data(out, static_cast<contract_io::UpdateData::Kind>(data.index()), related,
                                           state, delta);
        },
        data);
}

Result<UpdateData> read_update_data(Reader& in)
{
    FREENET_WIRE_TRY(update, contract_io::read_update_data(in));
    using Kind = contract_io::UpdateData::Kind;
    // The switch has no default, so a compiler can warn when a kind has no case here; a value
    // outside the listed kinds falls through to the error below.
    switch (update.kind) {
    case Kind::state: return UpdateData{FullStateUpdate{std::move(update.state)}};
    case Kind::delta: return UpdateData{DeltaUpdate{std::move(update.delta)}};
    case Kind::state_and_delta:
        return UpdateData{StateAndDeltaUpdate{std::move(update.state), std::move(update.delta)}};
    case Kind::related_state: return UpdateData{RelatedStateUpdate{update.related_to, std::move(update.state)}};
    case Kind::related_delta: return UpdateData{RelatedDeltaUpdate{update.related_to, std::move(update.delta)}};
    case Kind::related_state_and_delta:
        return UpdateData{
            RelatedStateAndDeltaUpdate{update.related_to, std::move(update.state), std::move(update.delta)}};
    }
    return unknown_tag("update data", static_cast<std::uint32_t>(update.kind));
}

void write_stream_chunk(Writer& out, const StreamChunk& chunk)
{
    out.u32(chunk.stream_id);
    out.u32(chunk.index);
    out.u32(chunk.total);
    out.bytes(chunk.data);
}

Result<StreamChunk> read_stream_chunk(Reader& in)
{
    // This reads the layout alone. Whether the index, total and size of a chunk make sense is
    // judged by the stream classes in chunking.cpp, so a chunk with index 9 of 3 decodes without
    // an error.
    FREENET_WIRE_TRY(stream_id, in.u32("stream id"));
    FREENET_WIRE_TRY(index, in.u32("chunk index"));
    FREENET_WIRE_TRY(total, in.u32("chunk total"));
    FREENET_WIRE_TRY(data, in.bytes("chunk data"));
    return StreamChunk{stream_id, index, total, std::move(data)};
}

void write_optional_text(Writer& out, const std::optional<std::string>& text)
{
    // The presence marker is written in either case and decides whether a text follows. An absent
    // text is the marker alone, while an empty text is the marker and a text of length zero, so
    // the two stay distinct.
    if (out.optional(text.has_value())) out.text(*text);
}

Result<std::optional<std::string>> read_optional_text(Reader& in, std::string_view what)
{
    FREENET_WIRE_TRY(present, in.optional(what));
    // Absence is a successful result that holds an empty optional, not an error; callers must not
    // take one for the other.
    if (!present) return std::optional<std::string>();
    FREENET_WIRE_TRY(text, in.text(what));
    return std::optional<std::string>(std::move(text));
}

// ---- requests -----------------------------------------------------------------------------

void write_contract_request(Writer& out, const ContractRequest& request)
{
    // The tag is the alternative's position: put 0, update 1, get 2, subscribe 3.
    // read_contract_request has these numbers as its cases, so a new kind belongs at the end of
    // the variant and needs a case there.
    out.u32(static_cast<std::uint32_t>(request.index()));
    std::visit(Overloaded{
                   [&](const PutRequest& put) {
                       write_container(out, put.contract);
                       out.bytes(put.state);
                       // The count stands before the entries because the reader has no other sign
                       // of where the list ends and the subscribe flag begins.
                       out.u64(put.related_contracts.size());
                       for (const auto& [id, state] : put.related_contracts) {
                           contract_io::write_related_contract(out, id, state);
                       }
                       out.flag(put.subscribe);
                       out.flag(put.blocking_subscribe);
                   },
                   [&](const UpdateRequest& update) {
                       out.key(update.key);
                       write_update_data(out, update.data);
                   },
                   [&](const GetRequest& get) {
                       // A get or a subscribe names its contract by the 32-byte instance id,
                       // whereas an update carries the full 64-byte key. The two forms cannot be
                       // exchanged without shifting every field after them.
                       out.fixed(get.key);
                       out.flag(get.return_contract_code);
                       out.flag(get.subscribe);
                       out.flag(get.blocking_subscribe);
                   },
                   [&](const SubscribeRequest& subscribe) {
                       out.fixed(subscribe.key);
                       if (out.optional(subscribe.summary.has_value())) out.bytes(*subscribe.summary);
                   },
               },
               request);
}

Result<ContractRequest> read_contract_request(Reader& in)
{
    FREENET_WIRE_TRY(tag, in.u32("contract request tag"));
    switch (tag) {
    case 0: {
        PutRequest put;
        FREENET_WIRE_TRY(container, read_container(in));
        put.contract = std::move(container);
        FREENET_WIRE_TRY(state, in.bytes("state"));
        put.state = std::move(state);
        // The second argument is the least an entry can take on the wire. The vector is not
        // reserved from the count; it grows as entries are actually read, so a message that ends
        // early fails at the missing entry.
        FREENET_WIRE_TRY(count, in.count("related contracts", contract_io::min_related_contract_bytes));
        for (std::uint64_t i = 0; i < count; ++i) {
            FREENET_WIRE_TRY(related, contract_io::read_related_contract(in));
            put.related_contracts.emplace_back(related.id, std::move(related.state));
        }
        // Both flags come after the related contracts, so they can be read only once the whole
        // list has been gone through.
        FREENET_WIRE_TRY(subscribe, in.flag("subscribe"));
        FREENET_WIRE_TRY(blocking, in.flag("blocking_subscribe"));
        put.subscribe = subscribe;
        put.blocking_subscribe = blocking;
        return ContractRequest{std::move(put)};
    }
    case 1: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        FREENET_WIRE_TRY(data, read_update_data(in));
        return ContractRequest{UpdateRequest{key, std::move(data)}};
    }
    case 2: {
        FREENET_WIRE_TRY(key, in.fixed32("instance id"));
        FREENET_WIRE_TRY(return_code, in.flag("return_contract_code"));
        FREENET_WIRE_TRY(subscribe, in.flag("subscribe"));
        FREENET_WIRE_TRY(blocking, in.flag("blocking_subscribe"));
        // The aggregate takes its values by position, in the order in which GetRequest declares
        // them. Three of them are bools, so a swapped pair would compile and go unnoticed.
        return ContractRequest{GetRequest{key, return_code, subscribe, blocking}};
    }
    case 3: {
        FREENET_WIRE_TRY(key, in.fixed32("instance id"));
        FREENET_WIRE_TRY(present, in.optional("summary"));
        // The summary stays an empty optional when the marker says absent, which keeps "no
        // summary" apart from a summary of zero bytes.
        std::optional<Bytes> summary;
        if (present) {
            FREENET_WIRE_TRY(bytes, in.bytes("summary"));
            summary = std::move(bytes);
        }
        return ContractRequest{SubscribeRequest{key, std::move(summary)}};
    }
    default: return unknown_tag("contract request", tag);
    }
}

void write_node_query(Writer& out, const NodeQuery& query)
{
    out.u32(static_cast<std::uint32_t>(query.index()));
    // Of the four queries only this one has fields; the other three consist of their tag alone,
    // and nothing more is written for them.
    if (const auto* config = std::get_if<NodeDiagnosticsConfig>(&query)) {
        out.flag(config->include_node_info);
        out.flag(config->include_network_info);
        out.flag(config->include_subscriptions);
        // The key list stands between the third and the fourth flag. Gathering the flags together
        // would read better but would change the layout that read_node_query expects.
        out.u64(config->contract_keys.size());
        for (const auto& key : config->contract_keys) out.key(key);
        out.flag(config->include_system_metrics);
        out.flag(config->include_detailed_peer_info);
        out.flag(config->include_subscriber_peer_ids);
    }
}

Result<NodeQuery> read_node_query(Reader& in)
{
    FREENET_WIRE_TRY(tag, in.u32("node query tag"));
    switch (tag) {
    case 0: return NodeQuery{ConnectedPeersQuery{}};
    case 1: return NodeQuery{NetworkDebugQuery{}};
    case 3: return NodeQuery{NeighbourHostingQuery{}};
    // Tag 2 is the position of NodeDiagnosticsConfig in NodeQuery, so the order of the cases here
    // does not matter, but their numbers do.
    case 2: {
        NodeDiagnosticsConfig config;
        FREENET_WIRE_TRY(node_info, in.flag("include_node_info"));
        FREENET_WIRE_TRY(network_info, in.flag("include_network_info"));
        FREENET_WIRE_TRY(subscriptions, in.flag("include_subscriptions"));
        FREENET_WIRE_TRY(count, in.count("contract_keys", key_bytes));
        for (std::uint64_t i = 0; i < count; ++i) {
            FREENET_WIRE_TRY(key, in.key("contract_keys"));
            config.contract_keys.push_back(key);
        }
        FREENET_WIRE_TRY(metrics, in.flag("include_system_metrics"));
        FREENET_WIRE_TRY(detailed, in.flag("include_detailed_peer_info"));
        FREENET_WIRE_TRY(subscriber_ids, in.flag("include_subscriber_peer_ids"));
        // Every flag of the config is set from the wire, so the defaults of NodeDiagnosticsConfig,
        // two of which are true, do not show through in a decoded query.
        config.include_node_info = node_info;
        config.include_network_info = network_info;
        config.include_subscriptions = subscriptions;
        config.include_system_metrics = metrics;
        config.include_detailed_peer_info = detailed;
        config.include_subscriber_peer_ids = subscriber_ids;
        return NodeQuery{std::move(config)};
    }
    default: return unknown_tag("node query", tag);
    }
}

// ---- answers ------------------------------------------------------------------------------

void write_contract_response(Writer& out, const ContractResponse& response)
{
    // As with requests, the position is the tag: a GetResponse writes 0, an UpdateNotification 2
    // and a NotFound 5. The cases of read_contract_response must follow any change to the order.
    out.u32(static_cast<std::uint32_t>(response.index()));
    std::visit(Overloaded{
                   [&](const GetResponse& get) {
                       out.key(get.key);
                       // Without a contract the marker is followed directly by the state, so the
                       // reader must look at the marker before it knows what comes next.
                       if (out.optional(get.contract.has_value())) write_container(out, *get.contract);
                       out.bytes(get.state);
                   },
                   [&](const PutResponse& put) { out.key(put.key); },
                   [&](const UpdateNotification& note) {
                       out.key(note.key);
                       write_update_data(out, note.update);
                   },
                   [&](const UpdateResponse& update) {
                       out.key(update.key);
                       out.bytes(update.summary);
                   },
                   [&](const SubscribeResponse& subscribe) {
                       out.key(subscribe.key);
                       out.flag(subscribe.subscribed);
                   },
                   [&](const NotFound& not_found) { out.fixed(not_found.instance_id); },
               },
               response);
}

Result<ContractResponse> read_contract_response(Reader& in)
{
    FREENET_WIRE_TRY(tag, in.u32("contract response tag"));
    switch (tag) {
    case 0: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        FREENET_WIRE_TRY(present, in.optional("contract"));
        // Kept outside the block because a contract read inside it has to outlive the block and
        // reach the response built below.
        std::optional<ContractContainer> contract;
        if (present) {
            FREENET_WIRE_TRY(container, read_container(in));
            contract = std::move(container);
        }
        FREENET_WIRE_TRY(state, in.bytes("state"));
        return ContractResponse{GetResponse{key, std::move(contract), std::move(state)}};
    }
    case 1: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        return ContractResponse{PutResponse{key}};
    }
    case 2: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        FREENET_WIRE_TRY(update, read_update_data(in));
        return ContractResponse{UpdateNotification{key, std::move(update)}};
    }
    case 3: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        FREENET_WIRE_TRY(summary, in.bytes("summary"));
        return ContractResponse{UpdateResponse{key, std::move(summary)}};
    }
    case 4: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        FREENET_WIRE_TRY(subscribed, in.flag("subscribed"));
        return ContractResponse{SubscribeResponse{key, subscribed}};
    }
    case 5: {
        FREENET_WIRE_TRY(id, in.fixed32("instance id"));
        return ContractResponse{NotFound{id}};
    }
    default: return unknown_tag("contract response", tag);
    }
}

void write_diagnostics(Writer& out, const NodeDiagnosticsResponse& diagnostics)
{
    // The three optional parts are led by a presence marker and the lists by a count, so a wholly
    // empty answer still has six entries on the wire: three absent markers and three zero counts.
    if (out.optional(diagnostics.node_info.has_value())) {
        const auto& info = *diagnostics.node_info;
        out.text(info.peer_id);
        out.flag(info.is_gateway);
        write_optional_text(out, info.location);
        write_optional_text(out, info.listening_address);
        out.u64(info.uptime_seconds);
    }
    if (out.optional(diagnostics.network_info.has_value())) {
        const auto& info = *diagnostics.network_info;
        out.u64(info.connected_peers.size());
        for (const auto& [peer, address] : info.connected_peers) {
            out.text(peer);
            out.text(address);
        }
        out.u64(info.active_connections);
    }
    out.u64(diagnostics.subscriptions.size());
    for (const auto& subscription : diagnostics.subscriptions) {
        out.fixed(subscription.contract_key);
        out.u64(subscription.client_id);
    }
    // Entries go out in the order of the vector, without sorting and without a check for repeated
    // keys. The reader appends them the same way, so a decoded answer encodes to the same
    // sequence.
    out.u64(diagnostics.contract_states.size());
    for (const auto& [key, state] : diagnostics.contract_states) {
        out.text(key);
        out.u32(state.subscribers);
        out.u64(state.subscriber_peer_ids.size());
        for (const auto& peer : state.subscriber_peer_ids) out.text(peer);
        out.u64(state.size_bytes);
    }
    if (out.optional(diagnostics.system_metrics.has_value())) {
        out.u32(diagnostics.system_metrics->active_connections);
        out.u32(diagnostics.system_metrics->hosting_contracts);
    }
    out.u64(diagnostics.connected_peers_detailed.size());
    for (const auto& peer : diagnostics.connected_peers_detailed) {
        out.text(peer.peer_id);
        out.text(peer.address);
    }
}

// The four later fields of the diagnostics answer. Every read names the field it belongs to,
// so a refusal says where the message went wrong.

Result<std::vector<SubscriptionInfo>> read_subscriptions(Reader& in)
{
    // A 32-byte contract id and an 8-byte client id make 40 bytes. This entry has no part of
    // varying length, so the least size is also the exact one.
    FREENET_WIRE_TRY(count, in.count("subscriptions", 32 + 8));
    std::vector<SubscriptionInfo> subscriptions;
    for (std::uint64_t i = 0; i < count; ++i) {
        FREENET_WIRE_TRY(key, in.fixed32("subscriptions contract_key"));
        FREENET_WIRE_TRY(client, in.u64("subscriptions client_id"));
        subscriptions.push_back(SubscriptionInfo{key, client});
    }
    return subscriptions;
}

Result<std::vector<std::pair<std::string, ContractStateInfo>>> read_contract_states(Reader& in)
{
    // Each entry holds at least a key length, a u32, a sequence count and a u64.
    FREENET_WIRE_TRY(count, in.count("contract_states", 8 + 4 + 8 + 8));
    std::vector<std::pair<std::string, ContractStateInfo>> states;
    for (std::uint64_t i = 0; i < count; ++i) {
        FREENET_WIRE_TRY(key, in.text("contract_states key"));
        ContractStateInfo state;
        FREENET_WIRE_TRY(subscribers, in.u32("contract_states subscribers"));
        // An empty peer id still takes its 8-byte length. This inner count belongs to one contract
        // and is read anew for each entry of the outer list.
        FREENET_WIRE_TRY(peers, in.count("contract_states subscriber_peer_ids", 8));
        for (std::uint64_t p = 0; p < peers; ++p) {
            FREENET_WIRE_TRY(peer, in.text("contract_states subscriber_peer_ids"));
            state.subscriber_peer_ids.push_back(std::move(peer));
        }
        FREENET_WIRE_TRY(size, in.u64("contract_states size_bytes"));
        // The two numbers are stored after the peer list because on the wire the list lies between
        // them: subscribers, peer ids, size.
        state.subscribers = subscribers;
        state.size_bytes = size;
        states.emplace_back(std::move(key), std::move(state));
    }
    return states;
}

Result<std::optional<SystemMetrics>> read_system_metrics(Reader& in)
{
    FREENET_WIRE_TRY(present, in.optional("system_metrics"));
    // An absent part ends here with success, and read_diagnostics goes on with the detailed peers,
    // which then follow the marker directly.
    if (!present) return std::optional<SystemMetrics>();
    FREENET_WIRE_TRY(active, in.u32("system_metrics active_connections"));
    FREENET_WIRE_TRY(hosting, in.u32("system_metrics hosting_contracts"));
    return std::optional<SystemMetrics>(SystemMetrics{active, hosting});
}

Result<std::vector<PeerDetail>> read_detailed_peers(Reader& in)
{
    // Two texts of at least their 8-byte lengths, so 16 bytes even for a peer whose id and address
    // are both empty.
    FREENET_WIRE_TRY(count, in.count("connected_peers_detailed", 8 + 8));
    std::vector<PeerDetail> peers;
    for (std::uint64_t i = 0; i < count; ++i) {
        FREENET_WIRE_TRY(peer_id, in.text("connected_peers_detailed peer_id"));
        FREENET_WIRE_TRY(address, in.text("connected_peers_detailed address"));
        peers.push_back(PeerDetail{std::move(peer_id), std::move(address)});
    }
    return peers;
}

Result<NodeDiagnosticsResponse> read_diagnostics(Reader& in)
{
    NodeDiagnosticsResponse diagnostics;
    FREENET_WIRE_TRY(has_node_info, in.optional("node_info"));
    if (has_node_info) {
        NodeInfo info;
        FREENET_WIRE_TRY(peer_id, in.text("peer_id"));
        FREENET_WIRE_TRY(is_gateway, in.flag("is_gateway"));
        FREENET_WIRE_TRY(location, read_optional_text(in, "location"));
        FREENET_WIRE_TRY(address, read_optional_text(in, "listening_address"));
        FREENET_WIRE_TRY(uptime, in.u64("uptime_seconds"));
        info.peer_id = std::move(peer_id);
        info.is_gateway = is_gateway;
        info.location = std::move(location);
        info.listening_address = std::move(address);
        info.uptime_seconds = uptime;
        diagnostics.node_info = std::move(info);
    }
    FREENET_WIRE_TRY(has_network_info, in.optional("network_info"));
    if (has_network_info) {
        NetworkInfo info;
        // The same reckoning as for the detailed peers: a peer and an address, each at least an
        // 8-byte length.
        FREENET_WIRE_TRY(count, in.count("connected_peers", 16));
        for (std::uint64_t i = 0; i < count; ++i) {
            FREENET_WIRE_TRY(peer, in.text("connected_peers peer"));
            FREENET_WIRE_TRY(address, in.text("connected_peers address"));
            info.connected_peers.emplace_back(std::move(peer), std::move(address));
        }
        FREENET_WIRE_TRY(active, in.u64("active_connections"));
        info.active_connections = active;
        diagnostics.network_info = std::move(info);
    }
    // These four reads must run in this order, and none may be left out even if its field is of no
    // interest: each part begins where the previous one ended, and its length is known only by
    // reading it.
    FREENET_WIRE_TRY(subscriptions, read_subscriptions(in));
    FREENET_WIRE_TRY(contract_states, read_contract_states(in));
    FREENET_WIRE_TRY(system_metrics, read_system_metrics(in));
    FREENET_WIRE_TRY(detailed, read_detailed_peers(in));
    diagnostics.subscriptions = std::move(subscriptions);
    diagnostics.contract_states = std::move(contract_states);
    diagnostics.system_metrics = system_metrics;
    diagnostics.connected_peers_detailed = std::move(detailed);
    return diagnostics;
}

void write_host_response(Writer& out, const HostResponse& response)
{
    // The tags are written out as numbers because the variant has no member for tag 1, so position
    // and tag differ after the first alternative: NodeDiagnosticsResponse is at position 1 but has
    // tag 2, and StreamHeader is at position 4 but has tag 5.
    std::visit(Overloaded{
                   [&](const ContractResponse& contract) {
                       out.u32(0);
                       write_contract_response(out, contract);
                   },
                   [&](const NodeDiagnosticsResponse& diagnostics) {
                       // The first 2 says that this answers a node query, and the second says
                       // which one. read_host_response checks them one after the other, so both
                       // are needed although they look like a repetition.
                       out.u32(2);
                       out.u32(2);
                       write_diagnostics(out, diagnostics);
                   },
                   [&](const OkResponse&) { out.u32(3); },
                   [&](const StreamChunk& chunk) {
                       out.u32(4);
                       write_stream_chunk(out, chunk);
                   },
                   [&](const StreamHeader& header) {
                       out.u32(5);
                       out.u32(header.stream_id);
                       out.u64(header.total_bytes);
                       // Position 0 is contract content, followed by a key and a flag; position 1
                       // is raw content, which has nothing after its tag.
                       out.u32(static_cast<std::uint32_t>(header.content.index()));
                       if (const auto* content = std::get_if<StreamHeader::ContractContent>(&header.content)) {
                           out.key(content->key);
                           out.flag(content->includes_contract);
                       }
                   },
               },
               response);
}

Result<HostResponse> read_host_response(Reader& in)
{
    FREENET_WIRE_TRY(tag, in.u32("host response tag"));
    switch (tag) {
    case 0: {
        FREENET_WIRE_TRY(contract, read_contract_response(in));
        return HostResponse{std::move(contract)};
    }
    // A kind that is known but not read gets an error text of its own, so a log tells it apart
    // from a tag that the codec does not know at all.
    case 1: return Error("delegate responses are not read by this client");
    case 2: {
        FREENET_WIRE_TRY(query_tag, in.u32("query response tag"));
        if (query_tag != 2) {
            // Query tags 0, 1 and 3 are known kinds that are refused by number; from 4 on the tag
            // is reported as unknown.
            if (query_tag <= 3)
                return Error("query response " + std::to_string(query_tag) + " is not read by this client");
            return unknown_tag("query response", query_tag);
        }
        FREENET_WIRE_TRY(diagnostics, read_diagnostics(in));
        return HostResponse{std::move(diagnostics)};
    }
    case 3: return HostResponse{OkResponse{}};
    case 4: {
        FREENET_WIRE_TRY(chunk, read_stream_chunk(in));
        return HostResponse{std::move(chunk)};
    }
    case 5: {
        StreamHeader header;
        FREENET_WIRE_TRY(stream_id, in.u32("stream id"));
        FREENET_WIRE_TRY(total_bytes, in.u64("total_bytes"));
        FREENET_WIRE_TRY(content_tag, in.u32("stream content tag"));
        // total_bytes is passed on as received. The bound on it is applied when
        // AnnouncedStreams::announce takes the header, not while decoding.
        header.stream_id = stream_id;
        header.total_bytes = total_bytes;
        if (content_tag == 0) {
            FREENET_WIRE_TRY(key, in.key("contract key"));
            FREENET_WIRE_TRY(includes, in.flag("includes_contract"));
            header.content = StreamHeader::ContractContent{key, includes};
        } else if (content_tag == 1) {
            header.content = StreamHeader::RawContent{};
        } else {
            return unknown_tag("stream content", content_tag);
        }
        return HostResponse{std::move(header)};
    }
    default: return unknown_tag("host response", tag);
    }
}

void write_request_error(Writer& out, const RequestError& error)
{
    std::visit(Overloaded{
                   [&](const ContractErrorWithCause& e) {
                       // Both contract error types share outer tag 0 and one range of inner tags:
                       // operations take 0 to 3 and reasons 4 to 6. The explicit enum values keep
                       // the two ranges apart, and a new value in either must not reach into the
                       // other.
                       out.u32(0);
                       out.u32(static_cast<std::uint32_t>(e.operation));
                       out.key(e.key);
                       out.text(e.cause);
                   },
                   [&](const ContractErrorWithId& e) {
                       out.u32(0);
                       out.u32(static_cast<std::uint32_t>(e.reason));
                       out.fixed(e.instance_id);
                   },
                   [&](const DisconnectError&) { out.u32(2); },
                   [&](const TimeoutError&) { out.u32(3); },
               },
               error);
}

Result<RequestError> read_request_error(Reader& in)
{
    FREENET_WIRE_TRY(tag, in.u32("request error tag"));
    switch (tag) {
    case 0: {
        FREENET_WIRE_TRY(contract_tag, in.u32("contract error tag"));
        // The inner tag decides the layout. Up to 3 a full key and a cause follow; a failed
        // update, for instance, has inner tag 2.
        if (contract_tag <= 3) {
            FREENET_WIRE_TRY(key, in.key("contract key"));
            FREENET_WIRE_TRY(cause, in.text("cause"));
            return RequestError{ContractErrorWithCause{static_cast<ContractErrorWithCause::Operation>(contract_tag),
                                                       key, std::move(cause)}};
        }
        // Since 0 to 3 have been dealt with, this means 4 to 6, where an instance id follows and
        // no cause text. The cast to Reason thus meets a named value each time.
        if (contract_tag <= 6) {
            FREENET_WIRE_TRY(id, in.fixed32("instance id"));
            return RequestError{ContractErrorWithId{static_cast<ContractErrorWithId::Reason>(contract_tag), id}};
        }
        return unknown_tag("contract error", contract_tag);
    }
    case 1: return Error("delegate errors are not read by this client");
    case 2: return RequestError{DisconnectError{}};
    case 3: return RequestError{TimeoutError{}};
    default: return unknown_tag("request error", tag);
    }
}

void write_error_kind(Writer& out, const ErrorKind& error)
{
    out.u32(static_cast<std::uint32_t>(error.tag));
    // Each tag with a payload must have a case here and the matching case in read_error_kind. A
    // tag missing here falls to the default and is written without its data, which the reader
    // would then look for in vain.
    switch (error.tag) {
    case ErrorKind::Tag::deserialization:
    case ErrorKind::Tag::unhandled:
    case ErrorKind::Tag::operation_error: out.text(error.cause); break;
    case ErrorKind::Tag::failed_unpacking_state: out.key(error.key); break;
    case ErrorKind::Tag::unknown_client: out.u64(error.client_id); break;
    case ErrorKind::Tag::request:
        // A kind-8 value always carries its nested error; a default one stands for a timeout.
        write_request_error(out, error.request_error.value_or(RequestError{TimeoutError{}}));
        break;
    default: break;
    }
}

Result<ErrorKind> read_error_kind(Reader& in)
{
    FREENET_WIRE_TRY(raw_tag, in.u32("error kind tag"));
    // Checked before the cast, so the switch below sees a named tag. The limit is the last
    // enumerator, peer_not_joined, and has to be raised along with the enum when a kind is added.
    if (raw_tag > 13) return unknown_tag("error kind", raw_tag);
    ErrorKind error = ErrorKind::with_tag(static_cast<ErrorKind::Tag>(raw_tag));
    switch (error.tag) {
    case ErrorKind::Tag::deserialization:
    case ErrorKind::Tag::unhandled:
    case ErrorKind::Tag::operation_error: {
        FREENET_WIRE_TRY(cause, in.text("cause"));
        error.cause = std::move(cause);
        break;
    }
    case ErrorKind::Tag::failed_unpacking_state: {
        FREENET_WIRE_TRY(key, in.key("contract key"));
        error.key = key;
        break;
    }
    case ErrorKind::Tag::unknown_client: {
        FREENET_WIRE_TRY(id, in.u64("client id"));
        error.client_id = id;
        break;
    }
    case ErrorKind::Tag::request: {
        // The nested error has tags of its own, and its numbers are unrelated to the outer ones: a
        // nested timeout is kind 8 with request tag 3, while a timeout of the node itself is kind
        // 10.
        FREENET_WIRE_TRY(nested, read_request_error(in));
        error.request_error = std::move(nested);
        break;
    }
    // The remaining kinds have no payload, so the tag already set by with_tag is the whole error
    // and the other members keep their defaults.
    default: break;
    }
    return error;
}

}  // namespace

Bytes encode_request(const ClientRequest& request)
{
    Writer out;
    // Tag 0 has no member in the variant, so each tag is the position plus one: contract requests
    // are at position 0 and get tag 1, and stream chunks are at position 5 and get tag 6.
    out.u32(static_cast<std::uint32_t>(request.body.index() + 1));
    std::visit(Overloaded{
                   [&](const ContractRequest& contract) { write_contract_request(out, contract); },
                   [&](const DisconnectRequest& disconnect) { write_optional_text(out, disconnect.cause); },
                   [&](const AuthenticateRequest& authenticate) { out.text(authenticate.token); },
                   [&](const NodeQuery& query) { write_node_query(out, query); },
                   [&](const CloseRequest&) {},
                   [&](const StreamChunk& chunk) { write_stream_chunk(out, chunk); },
               },
               request.body);
    // Takes the finished buffer out of the writer, which must not be used afterwards.
    return std::move(out).take();
}

Result<ClientRequest> decode_request(std::span<const std::uint8_t> message)
{
    Reader in(message);
    // The reader works on the caller's bytes, and each read continues where the last one stopped.
    // Reading ends with the last field that the tags call for.
    FREENET_WIRE_TRY(tag, in.u32("request tag"));
    switch (tag) {
    // Delegate operations are a known kind, so they are refused by name and not as an unknown tag.
    case 0: return Error("delegate operations are not served by this node");
    case 1: {
        FREENET_WIRE_TRY(contract, read_contract_request(in));
        return ClientRequest{std::move(contract)};
    }
    case 2: {
        FREENET_WIRE_TRY(cause, read_optional_text(in, "disconnect cause"));
        return ClientRequest{DisconnectRequest{std::move(cause)}};
    }
    case 3: {
        FREENET_WIRE_TRY(token, in.text("authentication token"));
        return ClientRequest{AuthenticateRequest{std::move(token)}};
    }
    case 4: {
        FREENET_WIRE_TRY(query, read_node_query(in));
        return ClientRequest{std::move(query)};
    }
    // A close request is its tag alone, so the decoding is complete at this point.
    case 5: return ClientRequest{CloseRequest{}};
    case 6: {
        FREENET_WIRE_TRY(chunk, read_stream_chunk(in));
        return ClientRequest{std::move(chunk)};
    }
    default: return unknown_tag("request", tag);
    }
}

Bytes encode_answer(const HostResult& answer)
{
    Writer out;
    // The outermost tag separates success from failure. A missing contract, for example, goes out
    // as 1 for failure, 8 for a request error, 0 for a contract error and 6 for the reason, then
    // the 32-byte id: 48 bytes in all.
    if (const auto* response = std::get_if<HostResponse>(&answer)) {
        out.u32(0);
        write_host_response(out, *response);
    } else {
        out.u32(1);
        write_error_kind(out, std::get<ErrorKind>(answer));
    }
    return std::move(out).take();
}

Result<HostResult> decode_answer(std::span<const std::uint8_t> message)
{
    Reader in(message);
    FREENET_WIRE_TRY(tag, in.u32("answer tag"));
    // The same number means different things at each level, so a successful get begins with three
    // zeros: success, contract response, get response. An error text therefore names the level at
    // which the tag was read.
    if (tag == 0) {
        FREENET_WIRE_TRY(response, read_host_response(in));
        return HostResult{std::move(response)};
    }
    if (tag == 1) {
        FREENET_WIRE_TRY(error, read_error_kind(in));
        return HostResult{std::move(error)};
    }
    return unknown_tag("answer", tag);
}

// Writes the update on its own, without request or answer tags. The bytes are the same as those
// that follow the key inside an update request or an update notification.
Bytes encode_update_data(const UpdateData& data)
{
    Writer out;
    write_update_data(out, data);
    return std::move(out).take();
}

// Expects the bare form made by encode_update_data; a whole request or answer would have its
// envelope tag taken for the update kind.
Result<UpdateData> decode_update_data(std::span<const std::uint8_t> encoded)
{
    Reader in(encoded);
    return read_update_data(in);
}

// The config's defaults ask for node and network information and nothing else, with no contract
// keys. Encoded, this is request tag 4 and query tag 2, then the flags true, true, false, a key
// count of 0 and three more false flags.
ClientRequest node_diagnostics_request() { return ClientRequest{NodeQuery{NodeDiagnosticsConfig{}}}; }

}  // namespace freenet_api

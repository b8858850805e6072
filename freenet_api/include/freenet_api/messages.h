// The messages of the Freenet node's WebSocket client interface, as far as Kestrune sends,
// reads or (in the stand-in node) serves them. Requests travel client -> node inside a
// `ClientRequest`; everything the node sends is a `HostResult`: a `HostResponse` or an
// `ErrorKind`.
//
// Kinds whose inner layout belongs to parts of the node's interface that Kestrune never uses
// (delegate operations, most node queries) are listed by tag only; the codec refuses them.
#pragma once

#include <freenet_keys/contract_key.h>
#include <kestrune/bytes.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace freenet_api {

using freenet_keys::CodeHash;
using freenet_keys::ContractKey;
using freenet_keys::InstanceId;
using kestrune::Bytes;

// Largest message sent whole; anything longer travels in chunks.
inline constexpr std::size_t max_unchunked_bytes = 512 * 1024;
inline constexpr std::size_t chunk_bytes = 256 * 1024;
inline constexpr std::uint32_t max_chunks = 256;
inline constexpr std::size_t max_chunked_bytes = chunk_bytes * max_chunks;  // 64 MiB

// The only container kind and interface version the node knows: a WebAssembly contract of
// interface version 1.
struct ContractContainer {
    Bytes code;
    CodeHash code_hash{};
    Bytes parameters;
    ContractKey key;

    bool operator==(const ContractContainer&) const = default;
};

// ---- update data --------------------------------------------------------------------------

struct FullStateUpdate {
    Bytes state;
    bool operator==(const FullStateUpdate&) const = default;
};
struct DeltaUpdate {
    Bytes delta;
    bool operator==(const DeltaUpdate&) const = default;
};
struct StateAndDeltaUpdate {
    Bytes state;
    Bytes delta;
    bool operator==(const StateAndDeltaUpdate&) const = default;
};
struct RelatedStateUpdate {
    InstanceId related{};
    Bytes state;
    bool operator==(const RelatedStateUpdate&) const = default;
};
struct RelatedDeltaUpdate {
    InstanceId related{};
    Bytes delta;
    bool operator==(const RelatedDeltaUpdate&) const = default;
};
struct RelatedStateAndDeltaUpdate {
    InstanceId related{};
    Bytes state;
    Bytes delta;
    bool operator==(const RelatedStateAndDeltaUpdate&) const = default;
};

// Variant order is the wire tag.
using UpdateData = std::variant<FullStateUpdate, DeltaUpdate, StateAndDeltaUpdate, RelatedStateUpdate,
                                RelatedDeltaUpdate, RelatedStateAndDeltaUpdate>;

// ---- requests -----------------------------------------------------------------------------

using RelatedContracts = std::vector<std::pair<InstanceId, std::optional<Bytes>>>;

struct PutRequest {
    ContractContainer contract{};
    Bytes state{};
    RelatedContracts related_contracts{};
    bool subscribe = false;
    bool blocking_subscribe = false;
    bool operator==(const PutRequest&) const = default;
};
struct UpdateRequest {
    ContractKey key;
    UpdateData data;
    bool operator==(const UpdateRequest&) const = default;
};
struct GetRequest {
    InstanceId key{};
    bool return_contract_code = false;
    bool subscribe = false;
    bool blocking_subscribe = false;
    bool operator==(const GetRequest&) const = default;
};
struct SubscribeRequest {
    InstanceId key{};
    std::optional<Bytes> summary;
    bool operator==(const SubscribeRequest&) const = default;
};

using ContractRequest = std::variant<PutRequest, UpdateRequest, GetRequest, SubscribeRequest>;

struct NodeDiagnosticsConfig {
    bool include_node_info = true;
    bool include_network_info = true;
    bool include_subscriptions = false;
    std::vector<ContractKey> contract_keys;
    bool include_system_metrics = false;
    bool include_detailed_peer_info = false;
    bool include_subscriber_peer_ids = false;
    bool operator==(const NodeDiagnosticsConfig&) const = default;
};

// Node queries without payload that Kestrune never sends; the node decodes them so it can
// refuse them politely.
struct ConnectedPeersQuery {
    bool operator==(const ConnectedPeersQuery&) const = default;
};
struct NetworkDebugQuery {
    bool operator==(const NetworkDebugQuery&) const = default;
};
struct NeighbourHostingQuery {
    bool operator==(const NeighbourHostingQuery&) const = default;
};

// Variant order is the wire tag.
using NodeQuery = std::variant<ConnectedPeersQuery, NetworkDebugQuery, NodeDiagnosticsConfig, NeighbourHostingQuery>;

struct StreamChunk {
    std::uint32_t stream_id = 0;
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    Bytes data;
    bool operator==(const StreamChunk&) const = default;
};

struct DisconnectRequest {
    std::optional<std::string> cause;
    bool operator==(const DisconnectRequest&) const = default;
};
struct AuthenticateRequest {
    std::string token;
    bool operator==(const AuthenticateRequest&) const = default;
};
struct CloseRequest {
    bool operator==(const CloseRequest&) const = default;
};

// The request envelope. Tag 0 (delegate operations) has no member: it is never sent and the
// decoder refuses it.
struct ClientRequest {
    std::variant<ContractRequest, DisconnectRequest, AuthenticateRequest, NodeQuery, CloseRequest, StreamChunk> body;
    bool operator==(const ClientRequest&) const = default;
};

// ---- answers ------------------------------------------------------------------------------

struct GetResponse {
    ContractKey key;
    std::optional<ContractContainer> contract;
    Bytes state;
    bool operator==(const GetResponse&) const = default;
};
struct PutResponse {
    ContractKey key;
    bool operator==(const PutResponse&) const = default;
};
struct UpdateNotification {
    ContractKey key;
    UpdateData update;
    bool operator==(const UpdateNotification&) const = default;
};
struct UpdateResponse {
    ContractKey key;
    Bytes summary;
    bool operator==(const UpdateResponse&) const = default;
};
struct SubscribeResponse {
    ContractKey key;
    bool subscribed = false;
    bool operator==(const SubscribeResponse&) const = default;
};
struct NotFound {
    InstanceId instance_id{};
    bool operator==(const NotFound&) const = default;
};

// Variant order is the wire tag.
using ContractResponse =
    std::variant<GetResponse, PutResponse, UpdateNotification, UpdateResponse, SubscribeResponse, NotFound>;

struct NodeInfo {
    std::string peer_id;
    bool is_gateway = false;
    std::optional<std::string> location;
    std::optional<std::string> listening_address;
    std::uint64_t uptime_seconds = 0;
    bool operator==(const NodeInfo&) const = default;
};
struct NetworkInfo {
    std::vector<std::pair<std::string, std::string>> connected_peers;
    std::uint64_t active_connections = 0;
    bool operator==(const NetworkInfo&) const = default;
};

// A client's subscription to a contract.
struct SubscriptionInfo {
    InstanceId contract_key{};
    std::uint64_t client_id = 0;
    bool operator==(const SubscriptionInfo&) const = default;
};
// What the node knows of one contract it hosts.
struct ContractStateInfo {
    std::uint32_t subscribers = 0;
    std::vector<std::string> subscriber_peer_ids;
    std::uint64_t size_bytes = 0;
    bool operator==(const ContractStateInfo&) const = default;
};
struct SystemMetrics {
    std::uint32_t active_connections = 0;
    std::uint32_t hosting_contracts = 0;
    bool operator==(const SystemMetrics&) const = default;
};
struct PeerDetail {
    std::string peer_id;
    std::string address;
    bool operator==(const PeerDetail&) const = default;
};

// The diagnostics answer. A node lists every contract it hosts in `contract_states` (keyed by
// the contract id text) whenever the query names no contract keys, so a client must read
// every field even when it asked only for node and network information.
struct NodeDiagnosticsResponse {
    std::optional<NodeInfo> node_info;
    std::optional<NetworkInfo> network_info;
    std::vector<SubscriptionInfo> subscriptions;
    // A map on the wire; kept in wire order.
    std::vector<std::pair<std::string, ContractStateInfo>> contract_states;
    std::optional<SystemMetrics> system_metrics;
    std::vector<PeerDetail> connected_peers_detailed;
    bool operator==(const NodeDiagnosticsResponse&) const = default;
};

struct OkResponse {
    bool operator==(const OkResponse&) const = default;
};

// What a stream carries: a contract's answer, or raw content.
struct StreamContractContent {
    ContractKey key;
    bool includes_contract = false;
    bool operator==(const StreamContractContent&) const = default;
};
struct StreamRawContent {
    bool operator==(const StreamRawContent&) const = default;
};

struct StreamHeader {
    using ContractContent = StreamContractContent;
    using RawContent = StreamRawContent;

    std::uint32_t stream_id = 0;
    std::uint64_t total_bytes = 0;
    std::variant<ContractContent, RawContent> content;
    bool operator==(const StreamHeader&) const = default;
};

// Tag 1 (delegate responses) has no member: Kestrune never asks for one.
using HostResponse = std::variant<ContractResponse, NodeDiagnosticsResponse, OkResponse, StreamChunk, StreamHeader>;

// ---- failures -----------------------------------------------------------------------------

// The nested request error the node uses for ordinary failures (error kind 8).
struct ContractErrorWithCause {
    enum class Operation : std::uint32_t { get = 0, put = 1, update = 2, subscribe = 3 };
    Operation operation = Operation::get;
    ContractKey key;
    std::string cause;
    bool operator==(const ContractErrorWithCause&) const = default;
};
struct ContractErrorWithId {
    enum class Reason : std::uint32_t { stack_overflow = 4, missing_related = 5, missing_contract = 6 };
    Reason reason = Reason::missing_contract;
    InstanceId instance_id{};
    bool operator==(const ContractErrorWithId&) const = default;
};
struct DisconnectError {
    bool operator==(const DisconnectError&) const = default;
};
struct TimeoutError {
    bool operator==(const TimeoutError&) const = default;
};
// Tag 1 (delegate errors) has no member: Kestrune runs no delegates on the node.
using RequestError = std::variant<ContractErrorWithCause, ContractErrorWithId, DisconnectError, TimeoutError>;

// Error kinds 0 to 13 of a failure answer. Kinds without payload differ only by their tag.
struct ErrorKind {
    enum class Tag : std::uint32_t {
        channel_closed = 0,
        deserialization = 1,
        disconnect = 2,
        failed_unpacking_state = 3,
        node_unavailable = 4,
        transport_protocol_disconnect = 5,
        unhandled = 6,
        unknown_client = 7,
        request = 8,
        operation_error = 9,
        timeout = 10,
        shutdown = 11,
        empty_ring = 12,
        peer_not_joined = 13,
    };

    Tag tag = Tag::channel_closed;
    // Kinds 1, 6 and 9.
    std::string cause;
    // Kind 3.
    ContractKey key;
    // Kind 7.
    std::uint64_t client_id = 0;
    // Kind 8.
    std::optional<RequestError> request_error;

    static ErrorKind with_tag(Tag tag)
    {
        ErrorKind error;
        error.tag = tag;
        return error;
    }
    static ErrorKind with_cause(Tag tag, std::string cause)
    {
        ErrorKind error = with_tag(tag);
        error.cause = std::move(cause);
        return error;
    }
    static ErrorKind unpacking_state_of(const ContractKey& key)
    {
        ErrorKind error = with_tag(Tag::failed_unpacking_state);
        error.key = key;
        return error;
    }
    static ErrorKind unknown_client_id(std::uint64_t id)
    {
        ErrorKind error = with_tag(Tag::unknown_client);
        error.client_id = id;
        return error;
    }
    static ErrorKind from_request_error(RequestError nested)
    {
        ErrorKind error = with_tag(Tag::request);
        error.request_error = std::move(nested);
        return error;
    }

    bool operator==(const ErrorKind&) const = default;
};

// Everything the node sends: a success (answer tag 0) or a failure (answer tag 1).
using HostResult = std::variant<HostResponse, ErrorKind>;

}  // namespace freenet_api

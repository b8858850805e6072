/*
 * Turns a host's answer, good or bad, into one line of English text. An error passes through
 * layers that each add a prefix or pick the wording: describe calls render_failure, which calls
 * error_kind_text, which hands request errors to request_error_text. A successful answer is
 * unpacked by nested visits instead. The functions keep no state, so they can be called in any
 * order.
 */
#include <freenet_api/error_text.h>

#include "overloaded.h"

namespace freenet_api {
namespace {

using freenet_keys::contract_id_text;

using detail::Overloaded;

// In the node's own wording, word for word (odd spacing included), so that what the user sees
// is what node operators and their documentation say.
std::string request_error_text(const RequestError& error)
{
    // There is no catch-all lambda, so a new alternative in RequestError stops the build until it
    // gets its own text. The return types are spelled out because std::visit needs the same type
    // from every lambda, and the ones returning bare literals would otherwise yield const char*.
    return std::visit(Overloaded{
                          [](const ContractErrorWithCause& e) -> std::string {
                              const std::string key = e.key.id_text();
                              switch (e.operation) {
                              case ContractErrorWithCause::Operation::get:
                                  return "failed to get contract " + key + ", reason: " + e.cause;
                              case ContractErrorWithCause::Operation::put:
                                  return "put error for contract " + key + ", reason: " + e.cause;
                              case ContractErrorWithCause::Operation::update:
                                  return "update error for contract " + key + ", reason: " + e.cause;
                              case ContractErrorWithCause::Operation::subscribe:
                                  return "failed to subscribe for contract " + key + ", reason: " + e.cause;
                              }
                              // Reached when the operation matches none of the cases above; the
                              // key and cause are still reported.
                              return "contract error for " + key + ": " + e.cause;
                          },
                          [](const ContractErrorWithId& e) -> std::string {
                              // This error is identified by an instance id rather than a
                              // ContractKey, hence contract_id_text instead of id_text.
                              const std::string id = contract_id_text(e.instance_id);
                              switch (e.reason) {
                              case ContractErrorWithId::Reason::stack_overflow:
                                  return "dependency contract stack overflow : " + id;
                              case ContractErrorWithId::Reason::missing_related:
                                  return "missing related contract: " + id;
                              case ContractErrorWithId::Reason::missing_contract: return "missing contract: " + id;
                              }
                              return "contract error for " + id;
                          },
                          [](const DisconnectError&) -> std::string { return "client disconnect"; },
                          [](const TimeoutError&) -> std::string { return "operation timed out"; },
                      },
                      error);
}

// Uses the same id_text as the error messages, so a contract reads alike in both.
std::string describe_key(const ContractKey& key) { return key.id_text(); }

}  // namespace

std::string error_kind_text(const ErrorKind& error)
{
    using Tag = ErrorKind::Tag;
    // The tag decides which other fields are read: cause, key, client_id or request_error. The
    // remaining tags give fixed text and ignore them all, even a cause that was filled in.
    switch (error.tag) {
    case Tag::channel_closed: return "comm channel between client/host closed";
    case Tag::deserialization: return "error while deserializing: " + error.cause;
    case Tag::disconnect: return "client disconnected";
    case Tag::failed_unpacking_state: return "failed while trying to unpack state for " + error.key.id_text();
    case Tag::node_unavailable: return "node not available";
    case Tag::transport_protocol_disconnect: return "lost the connection with the protocol handling connections";
    case Tag::unhandled: return "unhandled error: " + error.cause;
    case Tag::unknown_client: return "unknown client id: " + std::to_string(error.client_id);
    // Without the check, an empty request_error would be dereferenced. An empty one reads exactly
    // like the timeout tag.
    case Tag::request: return error.request_error ? request_error_text(*error.request_error) : "operation timed out";
    case Tag::operation_error: return "error while executing operation in the network: " + error.cause;
    case Tag::timeout: return "operation timed out";
    case Tag::shutdown: return "peer should shutdown";
    case Tag::empty_ring: return "no ring connections found";
    case Tag::peer_not_joined: return "peer has not joined the network yet";
    }
    // A tag with no case above still gives its number; if 200 were such a tag, the text would be
    // "unknown error kind 200".
    return "unknown error kind " + std::to_string(static_cast<std::uint32_t>(error.tag));
}

// For a timeout this gives "client error: operation timed out", and describe then puts "failure: "
// in front of that.
std::string render_failure(const ErrorKind& error) { return "client error: " + error_kind_text(error); }

std::string describe(const HostResult& answer)
{
    // Errors must leave here, because the std::get<HostResponse> at the end throws if the variant
    // holds an ErrorKind.
    if (const auto* error = std::get_if<ErrorKind>(&answer)) return "failure: " + render_failure(*error);
    return std::visit(
        Overloaded{
            [](const ContractResponse& contract) -> std::string {
                return std::visit(
                    Overloaded{
                        [](const GetResponse& r) {
                            // Only the size of the state is shown, not its content: 1024 bytes end
                            // as "(1024 bytes of state)".
                            return "GetResponse for " + describe_key(r.key) + " (" + std::to_string(r.state.size()) +
                                   " bytes of state)";
                        },
                        [](const PutResponse& r) { return "PutResponse for " + describe_key(r.key); },
                        [](const UpdateNotification& r) { return "UpdateNotification for " + describe_key(r.key); },
                        [](const UpdateResponse& r) { return "UpdateResponse for " + describe_key(r.key); },
                        [](const SubscribeResponse& r) {
                            // A refused subscription is still a response, so it gets no "failure:
                            // " prefix. The parentheses are needed since + binds tighter than ?:.
                            return "SubscribeResponse for " + describe_key(r.key) +
                                   (r.subscribed ? " (subscribed)" : " (not subscribed)");
                        },
                        [](const NotFound& r) { return "NotFound for " + contract_id_text(r.instance_id); },
                    },
                    contract);
            },
            [](const NodeDiagnosticsResponse&) -> std::string { return "NodeDiagnostics"; },
            [](const OkResponse&) -> std::string { return "Ok"; },
            [](const StreamChunk& chunk) -> std::string {
                // The index is printed as received, with no one added: index 0 of 4 in stream 7
                // reads "StreamChunk 0/4 of stream 7".
                return "StreamChunk " + std::to_string(chunk.index) + "/" + std::to_string(chunk.total) +
                       " of stream " + std::to_string(chunk.stream_id);
            },
            [](const StreamHeader& header) -> std::string {
                return "StreamHeader of stream " + std::to_string(header.stream_id) + " (" +
                       std::to_string(header.total_bytes) + " bytes)";
            },
        },
        std::get<HostResponse>(answer));
}

}  // namespace freenet_api

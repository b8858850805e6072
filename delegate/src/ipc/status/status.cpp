/*
 * Builds the JSON answers for the identity's lock state and the node connection's state. The
 * network answer asks the node only once the identity is unlocked, then network_status_answer
 * turns the result into JSON without further input.
 */
#include "ipc/status/status.h"

#include "keys/key_file.h"

#include <boost/json/object.hpp>
#include <boost/json/value_from.hpp>

#include <optional>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

template <typename T>
json::value or_null(const std::optional<T>& value)
{
    if (!value) return nullptr;
    return json::value_from(*value);
}

}  // namespace

json::value handle_lock_status(const Delegate& delegate)
{
    return json::object{{"has_existing_identity", keys::key_file_exists(delegate.key_path)},
                        {"locked", delegate.locked()}};
}

Awaitable<json::value> handle_get_network_status(Delegate& delegate)
{
    // Must come first: the bridge is part of the unlocked state, and unlocked() throws while
    // locked. The fixed object has the same keys as network_status_answer, so a client reads one
    // shape in either case.
    if (delegate.locked()) {
        co_return json::object{
            {"freenet_connected", false}, {"last_error", nullptr}, {"last_successful_operation_secs_ago", nullptr},
            {"node_peer_id", nullptr},    {"peer_count", nullptr}, {"query_error", nullptr},
            {"state", "locked"}};
    }
    co_return network_status_answer(co_await delegate.unlocked().bridge->query_node_status());
}

json::value network_status_answer(const freenet_bridge::NodeStatus& status)
{
    // The missing count is ruled out before it is dereferenced: none gives "unknown", 0
    // "isolated", 3 "connected".
    const char* state = !status.peer_count ? "unknown" : *status.peer_count == 0 ? "isolated" : "connected";
    return json::object{{"freenet_connected", std::string_view(state) == "connected"},
                        {"last_error", or_null(status.last_error)},
                        {"last_successful_operation_secs_ago", or_null(status.last_successful_operation_secs_ago)},
                        {"node_peer_id", or_null(status.node_peer_id)},
                        {"peer_count", or_null(status.peer_count)},
                        {"query_error", or_null(status.query_error)},
                        {"state", state}};
}

}  // namespace kestrune_delegate::ipc

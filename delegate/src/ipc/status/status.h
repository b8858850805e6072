// The two status operations that are answered in every state: whether an identity exists and
// is unlocked, and how the request service's node connection stands.
#pragma once

#include "freenet_bridge/freenet_bridge.h"
#include "ipc/state/delegate.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

namespace kestrune_delegate::ipc {

// {"has_existing_identity": the key file exists now, "locked"}. Touches nothing else.
boost::json::value handle_lock_status(const Delegate& delegate);

// While locked the fixed answer with state "locked", without node traffic; once unlocked the
// node's status as the request service's own connection sees it.
Awaitable<boost::json::value> handle_get_network_status(Delegate& delegate);

// The answer for a node status: state "unknown" without a peer count, "isolated" with 0 peers,
// "connected" with more; `freenet_connected` exactly when connected; absent values are null.
boost::json::value network_status_answer(const freenet_bridge::NodeStatus& status);

}  // namespace kestrune_delegate::ipc

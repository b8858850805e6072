// Dispatch of requests: each request kind to its handler, behind the gate that answers the
// kinds the catalogue lets through while locked (unlock, lock_status, get_network_status) and
// refuses the others until the identity is unlocked; and the handling of one text frame.
#pragma once

#include "ipc/protocol/request.h"
#include "ipc/state/delegate.h"

#include <boost/asio/awaitable.hpp>

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune_delegate::ipc {

// Runs one request on the state, which the caller holds locked for the whole call.
Awaitable<Answer> handle_request(Delegate& delegate, Request request);

// The reply text to one text frame: {"id","result"} or {"id","error"} with the outermost
// message, or id "unknown" and "invalid request: ..." for a frame that cannot be read (the
// state is then not touched). Takes the state's mutex from before dispatch until the reply
// text is built, waiting behind every earlier holder. A poisoned store is answered with its
// error, "db mutex poisoned"; other faults of a handler escape to the connection. `text` is
// the caller's, kept until the reply is built. The frame is read in `memory`; none (nullopt, the
// state not touched) when `memory` cannot hold what reading it takes.
Awaitable<std::optional<std::string>> handle_message(std::string_view text, SharedDelegate& shared,
                                                     std::pmr::memory_resource& memory);

}  // namespace kestrune_delegate::ipc

// What the request service holds for its connections, summed over all of them: one budget
// (metered_transport's ByteBudget) that every connection's meter takes from, for its opening
// handshake, the buffer it reads the start of each message into, the storage of a message it
// has not answered yet, what reading that message as a request takes, and the replies it has not
// written yet, so that clients that send much, finish nothing or read nothing cannot make the
// service hold more than it.
#pragma once

#include <metered_transport/byte_budget.h>

#include <cstddef>

namespace kestrune_delegate::ipc {

// Four messages of the largest size one connection may send (64 MiB) at once. The page's own
// messages are far smaller (the largest, a profile with its avatar, fits in one 16 MiB
// frame), so ordinary use never comes near it, while a client that fills it costs the service
// a quarter of a GiB at most instead of 64 MiB for every connection it opens.
inline constexpr std::size_t message_budget_bytes = 256 * 1024 * 1024;

using MessageBudget = metered_transport::ByteBudget;

// What an open connection holds while it waits for a message: the buffer the start of each
// message is read into.
inline constexpr std::size_t first_read_bytes = 1024;

}  // namespace kestrune_delegate::ipc

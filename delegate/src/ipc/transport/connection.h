// One web-page connection of the request service: the WebSocket opening handshake with its
// Origin check, then a read loop that answers each text frame in order and a push forwarder
// that writes the push channel's values, the two sharing one write lock.
#pragma once

#include "ipc/state/delegate.h"
#include "ipc/transport/message_budget.h"
#include "push/push_channel.h"

#include <metered_transport/accept_gate.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrune_delegate::ipc {

struct ServiceSettings {
    // Page origins whose opening requests are accepted (compared ignoring letter case); a
    // request without an Origin header is always accepted.
    std::vector<std::string> allowed_origins;
    // How long a message may take to arrive whole once its first frame has: a client that
    // starts a message and never finishes it holds its share of the message budget only that
    // long. Waiting for the next message has no limit.
    std::chrono::milliseconds message_time_limit{60000};
};

constexpr std::size_t max_message_bytes = 64 * 1024 * 1024;
constexpr std::size_t max_frame_bytes = 16 * 1024 * 1024;

// Runs the connection until the peer closes, a read fails or a reply cannot be sent. The
// opening handshake has a deadline and a bounded buffer, and `slot` may shed the connection
// while it is under way. Each message is held in storage taken from `budget` until it is
// answered, what reading it as a request takes while it is read, and each reply and push counts
// against it until written; a message, its reading or a reply that the budget cannot hold, a
// message that is not whole within the settings' time limit, or a reply that the client does
// not take in time ends the connection as a failed read does. It logs a warning when it
// missed server-push events, and a fault (an exception from a request's handling or from the push forwarder), which
// ends the connection: its socket is closed and its push receiver released. Handshake failures close the connection (a
// disallowed Origin with 403). Must run on an executor that serializes it (a strand): its read loop and push forwarder
// share the stream.
boost::asio::awaitable<void> run_connection(boost::asio::ip::tcp::socket socket,
                                            metered_transport::AcceptGate::Slot slot, push::PushReceiver receiver,
                                            std::shared_ptr<SharedDelegate> shared,
                                            std::shared_ptr<const ServiceSettings> settings,
                                            std::shared_ptr<MessageBudget> budget);

}  // namespace kestrune_delegate::ipc

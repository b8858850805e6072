// The request service: binds 127.0.0.1 at the request port and serves every accepted
// connection on a task of its own, until accepting fails.
#pragma once

#include "db/local_store.h"
#include "ipc/state/delegate.h"
#include "ipc/transport/connection.h"

#include <kestrune/result.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kestrune_delegate::ipc {

// The page origin under which the desktop program serves its embedded page.
inline constexpr const char* desktop_page_origin = "kestrune://localhost";

// The allowed page origins: the desktop program's page, or the comma-separated list of
// KESTRUNE_ALLOWED_ORIGINS (logged as a warning) in its place.
ServiceSettings settings_from_env();

// A listener on 127.0.0.1:port (address reuse on, backlog 128); the error is the system's.
kestrune::Result<boost::asio::ip::tcp::acceptor> bind_listener(const boost::asio::any_io_executor& executor,
                                                               std::uint16_t port);

// Accepts connections until accepting fails, then closes the listener and yields the failure;
// success when the listener was closed. Descriptors are kept back from the connections for
// the service's own work, and while none is left for another connection accepting pauses
// (logged once as a warning until a connection is accepted again) and goes on. Each
// connection gets its push receiver before its handshake and runs on a strand of its own,
// its unanswered messages held within `budget`; a task that ends on a fault is reported on
// standard error.
boost::asio::awaitable<kestrune::Result<void>> accept_loop(boost::asio::ip::tcp::acceptor& listener,
                                                           std::shared_ptr<SharedDelegate> shared,
                                                           std::shared_ptr<const ServiceSettings> settings,
                                                           std::shared_ptr<MessageBudget> budget);

// The whole service: push channel, shared state (locked), listener, accept loop. Yields an
// error when the listener cannot be bound or accepting fails (so the process never ends with
// status 0 on such a failure).
boost::asio::awaitable<kestrune::Result<void>> serve(std::uint16_t port, std::filesystem::path key_path,
                                                     std::shared_ptr<db::LocalStore> store);

}  // namespace kestrune_delegate::ipc

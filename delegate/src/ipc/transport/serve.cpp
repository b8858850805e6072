#include "ipc/transport/serve.h"

#include "ipc/transport/logger.h"
#include "ipc/unlock/unlock.h"
#include "log/log.h"
#include "log/task_fault.h"
#include "os/os.h"

#include <metered_transport/accept_gate.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrune_delegate::ipc {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The descriptors the service keeps from its connections: its own (listener, store and its
// journal, output), the node connections of the requests and of the post watcher, the key
// file of an unlock, and whatever a sanitizer of a test build needs to probe memory.
constexpr std::size_t reserved_descriptors = 32;

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

ServiceSettings settings_from_env()
{
    const auto configured = os::utf8_env("KESTRUNE_ALLOWED_ORIGINS");
    if (!configured) return {{desktop_page_origin}};
    logger.warn(
        "KESTRUNE_ALLOWED_ORIGINS is set - accepting these page origins instead of the desktop "
        "program's. Dev/test only.",
        {log::Field::text("origins", *configured)});
    ServiceSettings settings;
    std::string_view rest = *configured;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto origin = trim(rest.substr(0, comma));
        if (!origin.empty()) settings.allowed_origins.emplace_back(origin);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return settings;
}

kestrune::Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port)
{
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    tcp::acceptor listener(executor);
    boost::system::error_code ec;
    listener.open(endpoint.protocol(), ec);
    if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(128, ec);
    if (ec) return kestrune::Error(ec.message());
    return listener;
}

asio::awaitable<kestrune::Result<void>> accept_loop(tcp::acceptor& listener, std::shared_ptr<SharedDelegate> shared,
                                                    std::shared_ptr<const ServiceSettings> settings,
                                                    std::shared_ptr<MessageBudget> budget)
{
    const push::PushSender push = shared->state.push;  // the sender itself is thread-safe
    metered_transport::AcceptGate gate(reserved_descriptors, [](const std::string& shortage) {
        logger.warn("out of file descriptors - pausing accepting connections",
                    {log::Field::display("shortage", shortage)});
    });
    kestrune::Result<void> ended;
    for (;;) {
        auto accepted = co_await gate.accept(listener, asio::make_strand(listener.get_executor()));
        if (accepted.error == asio::error::operation_aborted) break;  // the listener was closed
        if (accepted.error) {
            ended = kestrune::Error(accepted.error.message()).context("accepting a connection failed");
            break;
        }
        boost::system::error_code peer_error;
        const auto peer = accepted.socket.remote_endpoint(peer_error);
        if (logger.enabled(log::Level::debug)) {
            logger.debug("UI connection accepted",
                         {log::Field::display("peer", peer.address().to_string() + ":" + std::to_string(peer.port()))});
        }
        // The socket's executor is the connection's own strand.
        const auto strand = accepted.socket.get_executor();
        asio::co_spawn(strand,
                       run_connection(std::move(accepted.socket), std::move(accepted.slot), push.subscribe(), shared,
                                      settings, budget),
                       log::report_task_fault("connection task"));
    }
    boost::system::error_code ignored;
    listener.close(ignored);
    co_return ended;
}

asio::awaitable<kestrune::Result<void>> serve(std::uint16_t port, std::filesystem::path key_path,
                                              std::shared_ptr<db::LocalStore> store)
{
    push::PushSender push;
    // A named value: with the co_await inside the braces, g++ 12 frees the aggregate's parts
    // before it is built.
    const asio::any_io_executor runtime = co_await asio::this_coro::executor;
    auto shared = std::make_shared<SharedDelegate>(Delegate{key_path, std::move(store), push, runtime, {}});
    auto settings = std::make_shared<const ServiceSettings>(settings_from_env());
    auto budget = std::make_shared<MessageBudget>(message_budget_bytes);
    // Not awaited: it may wait for the user at the terminal while the service already serves.
    asio::co_spawn(runtime, try_legacy_auto_unlock(shared, std::move(key_path)),
                   log::report_task_fault("startup unlock task"));

    const std::string address = "127.0.0.1:" + std::to_string(port);
    auto listener = bind_listener(runtime, port);
    if (!listener) co_return std::move(listener).error();
    logger.info("delegate IPC listening (loopback only)", {log::Field::display("addr", address)});
    co_return co_await accept_loop(*listener, std::move(shared), std::move(settings), std::move(budget));
}

}  // namespace kestrune_delegate::ipc

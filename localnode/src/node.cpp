#include "node.h"

#include "contract_worker.h"
#include "diagnostics.h"
#include "handshake.h"
#include "log.h"
#include "peer_links.h"
#include "request_handling.h"
#include "session.h"
#include "sessions.h"

#include <async_support/completion.h>
#include <freenet_api/error_text.h>
#include <metered_transport/accept_gate.h>
#include <metered_transport/meter.h>
#include <metered_transport/opening_handshake.h>
#include <metered_transport/write_deadline.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace localnode {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using async_support::use_awaitable_with_error_code;
using freenet_api::ErrorKind;
using freenet_api::HostResult;
using freenet_keys::contract_id_text;
using kestrune::Error;
using kestrune::Result;

namespace {

// The descriptors the node keeps from its connections: its own (listener, store, output),
// its peer links, the background compiles, and whatever a sanitizer of a test build needs to
// probe memory. A process with none left fails in all of these, not only in accepting.
constexpr std::size_t reserved_descriptors = 32;

awaitable<void> refuse(beast::tcp_stream& stream, const metered_transport::OpeningRequest& request,
                       const HandshakeRefusal& refusal)
{
    http::response<http::string_body> response{static_cast<http::status>(refusal.status), request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(false);
    response.body() = refusal.text;
    response.prepare_payload();
    co_await http::async_write(stream, response, use_awaitable_with_error_code);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

// The node as its parts see it: the listener and the opening handshake of each connection,
// what the peer links and the request handling need of the rest, and the stop. The sessions,
// the request handling and the contract worker keep their own state.
struct Node::Impl final : PeerHost, RequestHost, std::enable_shared_from_this<Node::Impl> {
    Impl(asio::any_io_executor executor, NodeOptions node_options, std::unique_ptr<ContractRunner> runner,
         ContractStore store)
        : network(executor),
          options(std::move(node_options)),
          worker(std::move(runner), std::move(store)),
          requests(worker, *this),
          sessions(options.held_bytes_budget),
          acceptor(executor),
          started(std::chrono::steady_clock::now())
    {
    }

    const asio::any_io_executor network;
    const NodeOptions options;
    ContractWorker worker;
    RequestHandling requests;  // network thread only
    Sessions sessions;         // network thread only
    tcp::acceptor acceptor;
    const std::chrono::steady_clock::time_point started;
    std::string own_peer_id_text;  // set before the node serves
    std::uint16_t port = 0;        // set before the node serves
    std::uint64_t next_session = 1;
    FailureHandler on_failure;  // set before the node serves
    std::unique_ptr<PeerLinks> peers;
    bool stopping = false;  // network thread only

    // Accepts connections while descriptors are left for them (see AcceptGate); any other
    // failure of the listener ends the node.
    static awaitable<void> accept_loop(std::shared_ptr<Impl> self)
    {
        metered_transport::AcceptGate gate(reserved_descriptors, [](const std::string& shortage) {
            log_line(shortage + " - pausing accepting connections", LogLevel::warn);
        });
        for (;;) {
            auto accepted = co_await gate.accept(self->acceptor, self->network);
            if (self->stopping) co_return;
            if (accepted.error) {
                self->fail(Error(accepted.error.message()).context("accepting a connection failed"));
                co_return;
            }
            asio::co_spawn(self->network, serve(self, std::move(accepted.socket), std::move(accepted.slot)),
                           asio::detached);
        }
    }

    // The listener failed: the node serves no more.
    void fail(const Error& failure)
    {
        if (on_failure) {
            on_failure(failure);
        } else {
            log_line(failure.chain_text(), LogLevel::error);
        }
    }

    // The opening handshake within its deadline, from a bounded buffer held on the
    // connection's meter, while the accept gate may shed it; then the session, on the same meter.
    static awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket,
                                 metered_transport::AcceptGate::Slot slot)
    {
        // Answers are single messages often followed by nothing: without this, small writes
        // wait for the peer's delayed acknowledgement.
        beast::error_code no_delay_ignored;
        socket.set_option(tcp::no_delay(true), no_delay_ignored);
        metered_transport::Meter meter = self->sessions.connection_meter();
        std::optional<Session::WebSocket> upgraded;
        Handshake opened;
        {
            beast::tcp_stream stream(std::move(socket));
            metered_transport::OpeningHandshake handshake(stream, slot, meter);
            if (co_await handshake.read()) co_return;
            const metered_transport::OpeningRequest& request = handshake.request();
            std::optional<std::string_view> origin;
            if (auto it = request.find(http::field::origin); it != request.end()) origin = it->value();
            auto refusal = refusal_of(request.target(), origin);
            if (!refusal && !websocket::is_upgrade(request))
                refusal = HandshakeRefusal{400, "expected a WebSocket upgrade"};
            if (refusal) {
                log_line("refused a connection (" + std::to_string(refusal->status) + "): " + refusal->text);
                co_await refuse(stream, request, *refusal);
                co_return;
            }
            stream.expires_never();

            Session::WebSocket& ws = upgraded.emplace(std::move(stream));
            slot.on_shed([&ws] { metered_transport::close_socket(beast::get_lowest_layer(ws)); });
            auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
            timeouts.handshake_timeout = metered_transport::handshake_deadline;
            ws.set_option(timeouts);
            auto [accept_ec] = co_await ws.async_accept(request, use_awaitable_with_error_code);
            if (accept_ec) co_return;
            opened = read_handshake(request.target());
        }
        slot.handshake_done();
        if (self->stopping) co_return;

        const SessionSettings settings{self->options.ping_interval, self->options.partial_stream_lifetime};
        auto session = std::make_shared<Session>(std::move(*upgraded), self->next_session++, std::move(opened),
                                                 settings, std::move(meter));
        upgraded.reset();
        self->sessions.add(session);
        const Handshake& link = session->handshake();
        if (link.peer_link) {
            log_line("peer " + link.peer_id + " linked from " + link.peer_address);
            if (self->peers) self->peers->on_incoming(link.peer_id, link.peer_address);
        } else {
            log_line("client connection " + std::to_string(session->id()) + " opened");
        }

        // A named value: g++ 12 destroys a capturing lambda temporary in a co_await expression
        // twice when the coroutine is destroyed while suspended there (as at shutdown).
        Session::RequestHandler handle = [self](Session& asking, freenet_api::ClientRequest next) {
            return self->requests.handle(asking, std::move(next));
        };
        co_await session->run(std::move(handle));

        self->sessions.remove(session->id());
        if (link.peer_link && self->peers) self->peers->on_incoming_closed(link.peer_id);
        log_line(session->name() + " closed");
    }

    // ---- what the request handling needs ----
    awaitable<void> fetch_if_missing(InstanceId id) override
    {
        if (peers) co_await peers->fetch_if_missing(id);
    }

    // Every subscribed connection hears the new state; linked peers learn of the change.
    void contract_changed(const StoredContract& contract, bool notify_subscribers) override
    {
        if (peers) peers->on_changed(contract.key.instance_id);
        if (notify_subscribers) sessions.notify_subscribers(contract);
    }

    // ---- what the peer links need ----
    asio::any_io_executor network_executor() override { return network; }
    std::string own_peer_id() override { return own_peer_id_text; }
    std::string own_address() override { return "127.0.0.1:" + std::to_string(port); }
    std::chrono::milliseconds sync_interval() override { return options.peer_sync_interval; }
    std::chrono::milliseconds retry_interval() override { return options.peer_retry_interval; }

    awaitable<std::vector<InstanceId>> held() override
    {
        auto work = [](ContractEngine& engine) { return engine.held(); };
        auto ids = co_await worker.run(std::move(work));
        co_return ids ? std::move(*ids) : std::vector<InstanceId>();
    }

    awaitable<std::optional<StoredContract>> find(InstanceId id) override
    {
        auto work = [id](ContractEngine& engine) { return engine.find(id); };
        auto found = co_await worker.run(std::move(work));
        co_return found ? std::move(*found) : std::nullopt;
    }

    awaitable<std::optional<Bytes>> summary_of(InstanceId id) override
    {
        auto work = [id](ContractEngine& engine) -> std::optional<Bytes> {
            auto contract = engine.find(id);
            if (!contract || !*contract) return std::nullopt;
            auto made = engine.summary_of(**contract);
            return made ? std::optional<Bytes>(std::move(*made)) : std::nullopt;
        };
        auto summary = co_await worker.run(std::move(work));
        co_return summary;
    }

    awaitable<std::optional<Bytes>> delta_for(InstanceId id, Bytes summary) override
    {
        auto work = [id, summary = std::move(summary)](ContractEngine& engine) -> std::optional<Bytes> {
            auto contract = engine.find(id);
            if (!contract || !*contract) return std::nullopt;
            auto made = engine.delta_for(**contract, summary);
            return made ? std::optional<Bytes>(std::move(*made)) : std::nullopt;
        };
        auto delta = co_await worker.run(std::move(work));
        co_return delta;
    }

    awaitable<void> merge_from_peer(InstanceId id, freenet_api::UpdateData data) override
    {
        auto work = [id, data = std::move(data)](ContractEngine& engine) { return engine.merge(id, data); };
        auto merged = co_await worker.run(std::move(work));
        if (!merged) {
            log_line("merging a peer's update of " + contract_id_text(id) + " failed: " + merged.error().chain_text());
        } else if (*merged) {
            log_line("merged a peer's update of " + contract_id_text(id));
            contract_changed(**merged, /*notify_subscribers=*/true);
        }
    }

    awaitable<bool> store_from_peer(freenet_api::ContractContainer contract, Bytes state) override
    {
        freenet_api::PutRequest put{.contract = std::move(contract), .state = std::move(state)};
        const std::string id = contract_id_text(put.contract.key.instance_id);
        auto work = [put = std::move(put)](ContractEngine& engine) { return engine.put(put); };
        EngineOutcome outcome = co_await worker.run(std::move(work));
        if (const auto* failure = std::get_if<ErrorKind>(&outcome.answers.front())) {
            log_line("a peer's copy of " + id + " was refused: " + freenet_api::error_kind_text(*failure));
            co_return false;
        }
        log_line("fetched " + id + " from a peer");
        if (outcome.changed) contract_changed(*outcome.changed, /*notify_subscribers=*/!outcome.created);
        co_return true;
    }

    awaitable<HostResult> diagnostics(freenet_api::NodeDiagnosticsConfig config) override
    {
        auto work = [](ContractEngine& engine) { return engine.held_sizes(); };
        auto held = co_await worker.run(std::move(work));
        if (!held) {
            co_return ErrorKind::with_cause(ErrorKind::Tag::unhandled,
                                            "answering a diagnostics query: " + held.error().chain_text());
        }
        NodeSnapshot snapshot;
        const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                             started);
        snapshot.node_info = freenet_api::NodeInfo{own_peer_id_text, false, std::nullopt, own_address(),
                                                   static_cast<std::uint64_t>(uptime.count())};
        if (peers) snapshot.linked_peers = peers->linked();
        snapshot.held = std::move(held).value();
        snapshot.subscribed = sessions.subscribed_contracts();
        co_return freenet_api::HostResponse{diagnostics_answer(config, snapshot)};
    }
};

Result<std::unique_ptr<Node>> Node::start(asio::any_io_executor executor, NodeOptions options,
                                          std::unique_ptr<ContractRunner> runner, FailureHandler on_failure)
{
    std::error_code fs_error;
    for (const auto& dir : {options.data_dir, options.config_dir}) {
        std::filesystem::create_directories(dir, fs_error);
        if (fs_error) return Error(fs_error.message()).context("creating the directory " + dir.string());
    }
    auto store = ContractStore::open(options.data_dir / "node.sqlite");
    if (!store) return std::move(store).error();
    auto peer_id = store->peer_id();
    if (!peer_id) return std::move(peer_id).error();

    auto impl = std::make_shared<Impl>(executor, options, std::move(runner), std::move(store).value());
    impl->own_peer_id_text = *peer_id;
    impl->on_failure = std::move(on_failure);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.ws_api_port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(ec.message()).context("listening on 127.0.0.1:" + std::to_string(options.ws_api_port));

    impl->port = impl->acceptor.local_endpoint().port();
    impl->peers = PeerLinks::create(*impl, impl);
    log_line("peer id " + impl->own_peer_id_text + ", data in " + options.data_dir.string());
    log_line("serving the client interface on ws://127.0.0.1:" + std::to_string(impl->port) + client_path +
             "?encodingProtocol=native");
    // From here on the network thread alone touches the listener, the sessions and the links.
    asio::co_spawn(executor, Impl::accept_loop(impl), asio::detached);
    asio::post(executor, [impl] {
        for (const auto& peer : impl->options.peers) impl->peers->link_to(peer);
    });
    return std::unique_ptr<Node>(new Node(std::move(impl)));
}

Node::~Node()
{
    // Everything the network side touches is changed on its own thread.
    asio::post(m_impl->network, [impl = m_impl] {
        impl->stopping = true;
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        if (impl->peers) impl->peers->stop();
        impl->sessions.drop_all();
    });
    // Contract work in flight comes back through the network executor, whose context may go
    // right after the node: the worker ends here, and what the network side still asks of it
    // during the stop runs on the network thread.
    m_impl->worker.finish();
}

std::uint16_t Node::port() const { return m_impl->port; }
std::size_t Node::queued_bytes() const { return m_impl->sessions.queued_bytes(); }
std::size_t Node::held_bytes() const { return m_impl->sessions.held_bytes(); }
std::string Node::peer_id() const { return m_impl->own_peer_id_text; }

}  // namespace localnode

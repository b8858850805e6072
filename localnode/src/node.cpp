#include "node.h"

#include "contract_engine.h"
#include "diagnostics.h"
#include "handshake.h"
#include "log.h"
#include "peer_links.h"
#include "request_reader.h"

#include <async_support/async_queue.h>
#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <map>
#include <set>

namespace localnode {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using freenet_api::ErrorKind;
using freenet_api::HostResult;
using kestrune::Error;
using kestrune::Result;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

struct PingOp {};
struct CloseOp {
    std::string reason;
};
using Outgoing = std::variant<Bytes, PingOp, CloseOp>;

std::string id_text(const InstanceId& id) { return freenet_keys::contract_id_text(id); }

HostResult deserialization_failure(std::string cause)
{
    return ErrorKind::with_cause(ErrorKind::Tag::deserialization, std::move(cause));
}

}  // namespace

struct Session {
    Session(websocket::stream<beast::tcp_stream> socket, std::uint64_t number, Handshake handshake)
        : ws(std::move(socket)), out(1 << 16), id(number), link(std::move(handshake))
    {
    }

    websocket::stream<beast::tcp_stream> ws;
    async_support::AsyncQueue<Outgoing> out;
    freenet_api::MessageFramer framer;
    freenet_api::StreamReassembler reassembler;
    std::set<InstanceId> subscriptions;
    const std::uint64_t id;
    const Handshake link;

    void send(const HostResult& answer)
    {
        auto messages = framer.frame_answer(answer);
        if (!messages) {
            out.push_unbounded(freenet_api::encode_answer(
                ErrorKind::with_cause(ErrorKind::Tag::unhandled, "answer not sent: " + messages.error().message())));
            return;
        }
        for (auto& message : *messages) out.push_unbounded(std::move(message));
    }
};

struct Node::Impl final : PeerHost, std::enable_shared_from_this<Node::Impl> {
    Impl(asio::any_io_executor executor, NodeOptions node_options, std::unique_ptr<ContractRunner> contract_runner,
         ContractStore store)
        : network(executor),
          options(std::move(node_options)),
          runner(std::move(contract_runner)),
          engine(std::move(store), *runner),
          acceptor(executor),
          started(std::chrono::steady_clock::now())
    {
    }

    asio::any_io_executor network;
    NodeOptions options;
    std::unique_ptr<ContractRunner> runner;
    ContractEngine engine;  // used on the worker only
    asio::thread_pool worker{1};
    tcp::acceptor acceptor;
    const std::chrono::steady_clock::time_point started;
    std::string own_peer_id_text;
    std::uint64_t next_session = 1;
    std::map<std::uint64_t, std::weak_ptr<Session>> sessions;  // network thread only
    std::unique_ptr<PeerLinks> peers;
    bool stopping = false;

    // Runs `work` on the contract worker and comes back with its value. (The work travels as
    // a coroutine parameter, not a lambda capture: coroutine lambdas with captures are easy to
    // outlive.)
    template <class F>
    static awaitable<std::optional<std::invoke_result_t<F>>> run_work(F work)
    {
        co_return work();
    }

    template <class F>
    awaitable<std::invoke_result_t<F>> on_worker(F work)
    {
        // Not cancellable: a contract call runs to its end (it is bounded), and cancellation
        // crossing to the worker thread races with the call's completion.
        auto boxed = co_await asio::co_spawn(worker, run_work(std::move(work)),
                                             asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        co_return std::move(*boxed);
    }

    static awaitable<void> accept_loop(std::shared_ptr<Impl> self)
    {
        for (;;) {
            auto [ec, socket] = co_await self->acceptor.async_accept(k_use);
            if (ec) {
                if (self->stopping) co_return;
                log_line("accepting a connection failed: " + ec.message());
                continue;
            }
            asio::co_spawn(self->network, serve(self, std::move(socket)), asio::detached);
        }
    }

    static awaitable<void> refuse(beast::tcp_stream& stream, const http::request<http::string_body>& request,
                                  const HandshakeRefusal& refusal)
    {
        http::response<http::string_body> response{static_cast<http::status>(refusal.status), request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.keep_alive(false);
        response.body() = refusal.text;
        response.prepare_payload();
        co_await http::async_write(stream, response, k_use);
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    static awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket)
    {
        // Answers are single messages often followed by nothing: without this, small writes
        // wait for the peer's delayed acknowledgement.
        beast::error_code no_delay_ignored;
        socket.set_option(tcp::no_delay(true), no_delay_ignored);
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        stream.expires_after(std::chrono::seconds(30));
        auto [read_ec, read_size] = co_await http::async_read(stream, buffer, request, k_use);
        if (read_ec) co_return;
        std::optional<std::string_view> origin;
        if (auto it = request.find(http::field::origin); it != request.end()) origin = it->value();
        auto refusal = refusal_of(request.target(), origin);
        if (!refusal && !websocket::is_upgrade(request)) refusal = HandshakeRefusal{400, "expected a WebSocket upgrade"};
        if (refusal) {
            log_line("refused a connection (" + std::to_string(refusal->status) + "): " + refusal->text);
            co_await refuse(stream, request, *refusal);
            co_return;
        }
        stream.expires_never();

        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(freenet_api::k_max_chunked_bytes + 4096);
        auto [accept_ec] = co_await ws.async_accept(request, k_use);
        if (accept_ec) co_return;

        auto session = std::make_shared<Session>(std::move(ws), self->next_session++, read_handshake(request.target()));
        self->sessions[session->id] = session;
        if (session->link.peer_link) {
            log_line("peer " + session->link.peer_id + " linked from " + session->link.peer_address);
            if (self->peers) self->peers->on_incoming(session->link.peer_id, session->link.peer_address);
        } else {
            log_line("client connection " + std::to_string(session->id) + " opened");
        }

        using namespace asio::experimental::awaitable_operators;
        co_await (self->read_loop(session) || self->write_loop(session) || self->ping_loop(session));

        self->sessions.erase(session->id);
        session->out.close();
        if (session->link.peer_link && self->peers) self->peers->on_incoming_closed(session->link.peer_id);
        log_line((session->link.peer_link ? "peer link from " + session->link.peer_id : "client connection " + std::to_string(session->id)) +
                 " closed");
    }

    awaitable<void> write_loop(std::shared_ptr<Session> session)
    {
        for (;;) {
            auto next = co_await session->out.pop();
            if (!next) co_return;
            if (auto* message = std::get_if<Bytes>(&*next)) {
                session->ws.binary(true);
                auto [ec, n] = co_await session->ws.async_write(asio::buffer(*message), k_use);
                if (ec) co_return;
            } else if (std::holds_alternative<PingOp>(*next)) {
                auto [ec] = co_await session->ws.async_ping({}, k_use);
                if (ec) co_return;
            } else {
                const auto& close = std::get<CloseOp>(*next);
                websocket::close_reason reason;
                if (!close.reason.empty()) reason = websocket::close_reason(websocket::close_code::normal, close.reason);
                co_await session->ws.async_close(reason, k_use);
                co_return;
            }
        }
    }

    awaitable<void> ping_loop(std::shared_ptr<Session> session)
    {
        asio::steady_timer timer(network);
        for (;;) {
            timer.expires_after(options.ping_interval);
            auto [ec] = co_await timer.async_wait(k_use);
            if (ec) co_return;
            if (!session->out.push_unbounded(PingOp{})) co_return;
        }
    }

    awaitable<void> read_loop(std::shared_ptr<Session> session)
    {
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, size] = co_await session->ws.async_read(buffer, k_use);
            if (ec) co_return;
            const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
            const std::span<const std::uint8_t> message(data, buffer.cdata().size());
            auto read = read_request(message, session->reassembler, freenet_api::StreamReassembler::Clock::now());
            if (auto* fault = std::get_if<RequestFault>(&read)) {
                if (!fault->what.empty()) {
                    log_line(fault->what + " on connection " + std::to_string(session->id) + ": " + fault->cause);
                }
                session->send(deserialization_failure(fault->cause));
                continue;
            }
            auto* request = std::get_if<freenet_api::ClientRequest>(&read);
            if (!request) continue;
            freenet_api::ClientRequest decoded = std::move(*request);
            const bool keep_open = co_await handle(session, std::move(decoded));
            if (!keep_open) co_return;
        }
    }

    // False when the request ends the connection.
    awaitable<bool> handle(std::shared_ptr<Session> session, freenet_api::ClientRequest request)
    {
        if (auto* contract = std::get_if<freenet_api::ContractRequest>(&request.body)) {
            co_await handle_contract(session, std::move(*contract));
            co_return true;
        }
        if (auto* query = std::get_if<freenet_api::NodeQuery>(&request.body)) {
            if (auto* config = std::get_if<freenet_api::NodeDiagnosticsConfig>(query)) {
                session->send(co_await diagnostics(*config));
            } else {
                session->send(ErrorKind::with_cause(ErrorKind::Tag::unhandled, "this node answers no such node query"));
            }
            co_return true;
        }
        if (auto* disconnect = std::get_if<freenet_api::DisconnectRequest>(&request.body)) {
            session->out.push_unbounded(CloseOp{disconnect->cause.value_or("")});
            co_return true;
        }
        if (std::holds_alternative<freenet_api::CloseRequest>(request.body)) {
            session->out.push_unbounded(CloseOp{});
            co_return true;
        }
        co_return true;  // authentication: nothing to check on a local node
    }

    awaitable<void> handle_contract(std::shared_ptr<Session> session, freenet_api::ContractRequest request)
    {
        std::string what;
        EngineOutcome outcome;
        if (auto* put = std::get_if<freenet_api::PutRequest>(&request)) {
            what = "PUT " + id_text(put->contract.key.instance_id);
            auto work = [this, r = std::move(*put)] { return engine.put(r); };
            outcome = co_await on_worker(std::move(work));
        } else if (auto* get = std::get_if<freenet_api::GetRequest>(&request)) {
            what = "GET " + id_text(get->key);
            if (peers) co_await peers->fetch_if_missing(get->key);
            auto work = [this, r = *get] { return engine.get(r); };
            outcome = co_await on_worker(std::move(work));
        } else if (auto* update = std::get_if<freenet_api::UpdateRequest>(&request)) {
            what = "UPDATE " + id_text(update->key.instance_id);
            auto work = [this, r = std::move(*update)] { return engine.update(r); };
            outcome = co_await on_worker(std::move(work));
        } else {
            auto& subscribe = std::get<freenet_api::SubscribeRequest>(request);
            what = "SUBSCRIBE " + id_text(subscribe.key);
            if (peers) co_await peers->fetch_if_missing(subscribe.key);
            auto work = [this, r = std::move(subscribe)] { return engine.subscribe(r); };
            outcome = co_await on_worker(std::move(work));
        }

        const HostResult& first = outcome.answers.front();
        if (const auto* failure = std::get_if<ErrorKind>(&first)) {
            log_line(what + " on connection " + std::to_string(session->id) + " failed: " +
                     freenet_api::error_kind_text(*failure));
        } else {
            log_line(what + " on connection " + std::to_string(session->id) + ": " + freenet_api::describe(first));
        }
        if (outcome.subscribe) session->subscriptions.insert(outcome.subscribe->instance_id);
        for (const auto& answer : outcome.answers) session->send(answer);
        if (outcome.changed) contract_changed(*outcome.changed, /*notify_subscribers=*/!outcome.created);
    }

    // Every subscribed connection hears the new state; linked peers learn of the change.
    void contract_changed(const StoredContract& contract, bool notify_subscribers = true)
    {
        if (peers) peers->on_changed(contract.key.instance_id);
        if (!notify_subscribers) return;
        const HostResult notification = freenet_api::contract_answer(
            freenet_api::UpdateNotification{contract.key, freenet_api::FullStateUpdate{contract.state}});
        int told = 0;
        for (auto& [number, weak] : sessions) {
            auto session = weak.lock();
            if (!session || !session->subscriptions.contains(contract.key.instance_id)) continue;
            session->send(notification);
            ++told;
        }
        if (told > 0) log_line("notified " + std::to_string(told) + " subscriber(s) of " + id_text(contract.key.instance_id));
    }

    // ---- what the peer links need ----
    asio::any_io_executor network_executor() override { return network; }
    std::string own_peer_id() override { return own_peer_id_text; }
    std::string own_address() override { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
    std::chrono::milliseconds sync_interval() override { return options.peer_sync_interval; }
    std::chrono::milliseconds retry_interval() override { return options.peer_retry_interval; }

    awaitable<std::vector<InstanceId>> held() override
    {
        auto work = [this] { return engine.held(); };
        auto ids = co_await on_worker(std::move(work));
        co_return ids ? std::move(*ids) : std::vector<InstanceId>();
    }

    awaitable<std::optional<StoredContract>> find(InstanceId id) override
    {
        auto work = [this, id] { return engine.find(id); };
        auto found = co_await on_worker(std::move(work));
        co_return found ? std::move(*found) : std::nullopt;
    }

    awaitable<std::optional<Bytes>> summary_of(InstanceId id) override
    {
        auto work = [this, id]() -> std::optional<Bytes> {
            auto contract = engine.find(id);
            if (!contract || !*contract) return std::nullopt;
            auto made = engine.summary_of(**contract);
            return made ? std::optional<Bytes>(std::move(*made)) : std::nullopt;
        };
        auto summary = co_await on_worker(std::move(work));
        co_return summary;
    }

    awaitable<std::optional<Bytes>> delta_for(InstanceId id, Bytes summary) override
    {
        auto work = [this, id, summary = std::move(summary)]() -> std::optional<Bytes> {
            auto contract = engine.find(id);
            if (!contract || !*contract) return std::nullopt;
            auto made = engine.delta_for(**contract, summary);
            return made ? std::optional<Bytes>(std::move(*made)) : std::nullopt;
        };
        auto delta = co_await on_worker(std::move(work));
        co_return delta;
    }

    awaitable<void> merge_from_peer(InstanceId id, freenet_api::UpdateData data) override
    {
        auto work = [this, id, data = std::move(data)] { return engine.merge(id, data); };
        auto merged = co_await on_worker(std::move(work));
        if (!merged) {
            log_line("merging a peer's update of " + id_text(id) + " failed: " + merged.error().chain_text());
        } else if (*merged) {
            log_line("merged a peer's update of " + id_text(id));
            contract_changed(**merged);
        }
    }

    awaitable<bool> store_from_peer(freenet_api::ContractContainer contract, Bytes state) override
    {
        freenet_api::PutRequest put{.contract = std::move(contract), .state = std::move(state)};
        const std::string id = id_text(put.contract.key.instance_id);
        auto work = [this, put = std::move(put)] { return engine.put(put); };
        EngineOutcome outcome = co_await on_worker(std::move(work));
        if (const auto* failure = std::get_if<ErrorKind>(&outcome.answers.front())) {
            log_line("a peer's copy of " + id + " was refused: " + freenet_api::error_kind_text(*failure));
            co_return false;
        }
        log_line("fetched " + id + " from a peer");
        if (outcome.changed) contract_changed(*outcome.changed, /*notify_subscribers=*/!outcome.created);
        co_return true;
    }

    awaitable<HostResult> diagnostics(freenet_api::NodeDiagnosticsConfig config)
    {
        auto work = [this] { return engine.held_sizes(); };
        auto held = co_await on_worker(std::move(work));
        if (!held) {
            co_return ErrorKind::with_cause(ErrorKind::Tag::unhandled, "answering a diagnostics query: " + held.error().chain_text());
        }
        NodeSnapshot snapshot;
        const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        snapshot.node_info = freenet_api::NodeInfo{own_peer_id_text, false, std::nullopt, own_address(),
                                                   static_cast<std::uint64_t>(uptime.count())};
        if (peers) snapshot.linked_peers = peers->linked();
        snapshot.held = std::move(held).value();
        for (const auto& [number, weak] : sessions) {
            if (auto session = weak.lock()) snapshot.subscribed.insert(session->subscriptions.begin(), session->subscriptions.end());
        }
        co_return freenet_api::HostResponse{diagnostics_answer(config, snapshot)};
    }
};

Result<std::unique_ptr<Node>> Node::start(asio::any_io_executor executor, NodeOptions options,
                                          std::unique_ptr<ContractRunner> runner)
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
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.ws_api_port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(ec.message()).context("listening on 127.0.0.1:" + std::to_string(options.ws_api_port));

    impl->peers = PeerLinks::create(*impl, impl);
    log_line("peer id " + impl->own_peer_id_text + ", data in " + options.data_dir.string());
    log_line("serving the client interface on ws://127.0.0.1:" + std::to_string(impl->acceptor.local_endpoint().port()) +
             k_client_path + "?encodingProtocol=native");
    asio::co_spawn(executor, Impl::accept_loop(impl), asio::detached);
    for (const auto& peer : options.peers) impl->peers->link_to(peer);
    return std::unique_ptr<Node>(new Node(std::move(impl)));
}

Node::~Node()
{
    m_impl->stopping = true;
    asio::post(m_impl->network, [impl = m_impl] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        if (impl->peers) impl->peers->stop();
        for (auto& [number, weak] : impl->sessions) {
            if (auto session = weak.lock()) beast::get_lowest_layer(session->ws).socket().close(ignored);
        }
    });
}

std::uint16_t Node::port() const { return m_impl->acceptor.local_endpoint().port(); }
std::string Node::peer_id() const { return m_impl->own_peer_id_text; }

}  // namespace localnode

/*
 * Accepts WebSocket clients on a loopback port and runs a read loop and a write loop for each on
 * one io_context thread. Incoming messages are recorded raw, decoded, joined if they are chunks,
 * recorded as requests and passed to the responder. Answers travel the other way through a queue
 * of write operations, so callers never touch the socket themselves. The node's mutex guards the
 * records, the responder and the refusal count, while each connection guards its own pongs.
 */
#include "scripted_node.h"

#include <async_support/async_queue.h>
#include <async_support/completion.h>
#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <thread>
#include <variant>

namespace freenet_api::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;
using async_support::use_awaitable_with_error_code;

namespace {

struct Ping {
    std::string payload;
};
struct Close {};
struct Drop {};
struct Message {
    Bytes bytes;
    bool text = false;
};
using WriteOp = std::variant<Message, Ping, Close, Drop>;

}  // namespace

class Connection final : public ScriptedConnection {
public:
    Connection(tcp::socket socket, ScriptedNode::Impl& node) : m_ws(std::move(socket)), m_writes(1 << 20), m_node(node)
    {
    }

    void send(const HostResult& answer) override { m_writes.push_unbounded(Message{encode_answer(answer)}); }
    void send_raw(Bytes message, bool text) override { m_writes.push_unbounded(Message{std::move(message), text}); }
    void send_ping(std::string payload) override { m_writes.push_unbounded(Ping{std::move(payload)}); }
    void close() override { m_writes.push_unbounded(Close{}); }
    void drop() override { m_writes.push_unbounded(Drop{}); }

    std::vector<std::string> pongs() const override
    {
        std::lock_guard lock(m_mutex);
        return m_pongs;
    }
    bool closed_by_client() const override { return m_closed_by_client; }
    bool close_had_code() const override { return m_close_had_code; }

    awaitable<void> run(std::shared_ptr<Connection> self);

private:
    awaitable<void> read_loop();
    awaitable<void> write_loop();

    websocket::stream<beast::tcp_stream> m_ws;
    async_support::AsyncQueue<WriteOp> m_writes;
    ScriptedNode::Impl& m_node;
    StreamReassembler m_reassembler;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_pongs;
    std::atomic<bool> m_closed_by_client{false};
    std::atomic<bool> m_close_had_code{false};
};

struct ScriptedNode::Impl {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor is bound and listening once
    // constructed, so port() is valid before the thread starts.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;

    mutable std::mutex mutex;
    Responder responder;
    int refuse = 0;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<ClientRequest> requests;
    std::vector<Bytes> raw_messages;

    awaitable<void> accept_loop()
    {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_awaitable_with_error_code);
            if (ec) co_return;
            {
                std::lock_guard lock(mutex);
                // With refuse at 2, the next two sockets are dropped here and the third goes on to
                // a handshake. Refused sockets never enter connections, so they don't shift its
                // indexes.
                if (refuse > 0) {
                    --refuse;
                    continue;  // the socket closes as it goes out of scope
                }
            }
            auto connection = std::make_shared<Connection>(std::move(socket), *this);
            {
                std::lock_guard lock(mutex);
                // Listed before the handshake runs, so a test can see a connection whose WebSocket
                // upgrade is still pending or has failed.
                connections.push_back(connection);
            }
            asio::co_spawn(io, connection->run(connection), asio::detached);
        }
    }

    void record(Bytes raw)
    {
        std::lock_guard lock(mutex);
        raw_messages.push_back(std::move(raw));
    }

    void handle(Connection& connection, ClientRequest request)
    {
        // The responder is copied under the lock and called after its release. It may therefore
        // call requests() or set_responder() on the node, which would deadlock on this
        // non-recursive mutex otherwise. The request is already recorded by the time the responder
        // sees it.
        Responder current;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            current = responder;
        }
        if (current) current(connection, request);
    }
};

// The self parameter lives in the coroutine frame and keeps the connection alive for as long as
// its loops use the members.
awaitable<void> Connection::run(std::shared_ptr<Connection> self)
{
    // Beast calls this from within a read, so pongs are noted only while read_loop is reading. The
    // lock is needed because pongs() may be called from the test thread.
    m_ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) {
            std::lock_guard lock(m_mutex);
            m_pongs.emplace_back(payload);
        }
    });
    auto [ec] = co_await m_ws.async_accept(use_awaitable_with_error_code);
    if (ec) co_return;
    m_ws.read_message_max(max_chunked_bytes + 4096);
    using namespace asio::experimental::awaitable_operators;
    // Whichever loop returns first cancels the other, so a failed read stops a writer waiting for
    // work, and a finished close or drop stops the reader.
    co_await (read_loop() || write_loop());
    (void)self;
}

awaitable<void> Connection::read_loop()
{
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await m_ws.async_read(buffer, use_awaitable_with_error_code);
        if (ec) {
            // Only a completed close handshake counts as closed by the client; a lost TCP
            // connection ends the loop without setting either flag.
            if (ec == websocket::error::closed) {
                m_closed_by_client = true;
                m_close_had_code = m_ws.reason().code != websocket::close_code::none;
            }
            m_writes.close();
            co_return;
        }
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        Bytes message(data, data + buffer.cdata().size());
        // Recorded before decoding, so messages that fail to decode and single chunks show up in
        // raw_messages() too. A request sent in three chunks gives three raw messages but one
        // entry in requests().
        m_node.record(message);
        auto decoded = decode_request(message);
        if (!decoded) continue;
        if (auto* chunk = std::get_if<StreamChunk>(&decoded->body)) {
            auto joined = m_reassembler.add(std::move(*chunk), StreamReassembler::Clock::now());
            // The outer test covers a chunk the reassembler rejects, the inner one a stream that
            // still lacks chunks. Both just wait for the next message.
            if (!joined || !*joined) continue;
            decoded = decode_request(**joined);
            if (!decoded) continue;
        }
        m_node.handle(*this, std::move(decoded).value());
    }
}

// The one place that writes messages and pings. Beast allows a single outstanding write of a kind,
// and awaiting each operation before popping the next keeps to that.
awaitable<void> Connection::write_loop()
{
    for (;;) {
        auto op = co_await m_writes.pop();
        if (!op) co_return;
        if (auto* message = std::get_if<Message>(&*op)) {
            // The frame type is sticky on the stream, so it is set for every message; otherwise a
            // binary answer after a text one would go out as text.
            m_ws.text(message->text);
            auto [ec, n] = co_await m_ws.async_write(asio::buffer(message->bytes), use_awaitable_with_error_code);
            if (ec) co_return;
        } else if (auto* ping = std::get_if<Ping>(&*op)) {
            auto [ec] = co_await m_ws.async_ping(websocket::ping_data(ping->payload.c_str()),
                                                 use_awaitable_with_error_code);
            if (ec) co_return;
        } else if (std::holds_alternative<Close>(*op)) {
            co_await m_ws.async_close(websocket::close_code::normal, use_awaitable_with_error_code);
            co_return;
        } else {
            // Goes beneath the WebSocket layer, so the client sees the TCP stream end with no
            // close frame. Errors are ignored because the peer may have gone already.
            beast::error_code ignored;
            beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(m_ws).socket().close(ignored);
            co_return;
        }
    }
}

ScriptedNode::ScriptedNode(Responder responder) : m_impl(std::make_shared<Impl>())
{
    m_impl->responder = std::move(responder);
    // Spawned before the thread starts, since run() returns at once when the context has no work.
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl] { impl->io.run(); });
}

ScriptedNode::~ScriptedNode()
{
    // Stopping abandons pending accepts, reads and writes instead of waiting for clients to leave.
    // The join must follow, because destroying a joinable std::thread terminates the process.
    m_impl->io.stop();
    m_impl->thread.join();
}

std::uint16_t ScriptedNode::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::string ScriptedNode::url() const
{
    return "ws://127.0.0.1:" + std::to_string(port()) + "/v1/contract/command?encodingProtocol=native";
}

void ScriptedNode::set_responder(Responder responder)
{
    // Takes effect from the next request; one already being handled keeps the copy it took.
    std::lock_guard lock(m_impl->mutex);
    m_impl->responder = std::move(responder);
}

void ScriptedNode::refuse_next(int count)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->refuse = count;
}

std::size_t ScriptedNode::connections() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections.size();
}

std::shared_ptr<ScriptedConnection> ScriptedNode::connection(std::size_t index) const
{
    std::lock_guard lock(m_impl->mutex);
    return index < m_impl->connections.size() ? m_impl->connections[index] : nullptr;
}

std::vector<ClientRequest> ScriptedNode::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::vector<Bytes> ScriptedNode::raw_messages() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->raw_messages;
}

bool ScriptedNode::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is checked at least once even with a zero
    // limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace freenet_api::testing

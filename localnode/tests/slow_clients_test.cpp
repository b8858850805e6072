// Clients that read nothing or close in unusual ways: what the node holds for them stays
// within its bounds, and each such connection ends cleanly.
#include "node_fixture.h"

#include "session.h"

#include <async_support/completion.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <thread>

namespace localnode::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using async_support::use_awaitable_with_error_code;
using namespace freenet_api;
using namespace std::chrono_literals;

// Accepts every state and takes each full-state update as the new state, so that states can be
// any bytes of any size.
class LatestStateRunner final : public ContractRunner {
public:
    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code, View, View) override
    {
        return Answer<wasm_host::Validity>(wasm_host::Validity{wasm_host::Validity::Kind::valid, {}});
    }
    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code, View, View state, std::span<const wasm_host::StateUpdate> updates) override
    {
        Bytes latest(state.begin(), state.end());
        for (const auto& update : updates) {
            if (!update.state.empty()) latest = update.state;
        }
        return Answer<wasm_host::UpdateAnswer>(wasm_host::UpdateAnswer{std::move(latest), {}});
    }
    kestrune::Result<Answer<Bytes>> summarize_state(Code, View, View) override { return Answer<Bytes>(Bytes{}); }
    kestrune::Result<Answer<Bytes>> get_state_delta(Code, View, View state, View) override
    {
        return Answer<Bytes>(Bytes(state.begin(), state.end()));
    }
};

// A client that speaks the wire protocol itself and reads only when the test says so (NodeLink
// reads everything as it comes). Its socket lives on the fixture's network thread.
class RawClient {
public:
    struct Read {
        beast::error_code ec;
        Bytes message;
        std::string close_reason;
    };

    RawClient(BackgroundIo& io, std::uint16_t port) : m_io(io)
    {
        m_ws.emplace(io.executor());
        const beast::error_code ec = run_sync(m_io, connect(port));
        EXPECT_FALSE(ec) << ec.message();
    }
    ~RawClient()
    {
        run_sync(m_io, [this]() -> asio::awaitable<void> {
            m_ws.reset();
            co_return;
        }());
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const ClientRequest& request)
    {
        const beast::error_code ec = run_sync(m_io, write(encode_request(request)));
        ASSERT_FALSE(ec) << ec.message();
    }

    // The next message, or the error that ended the connection (with the reason of its close
    // frame); `limit` bounds the wait.
    Read read(std::chrono::seconds limit) { return run_sync(m_io, read_next(limit)); }

private:
    asio::awaitable<beast::error_code> connect(std::uint16_t port)
    {
        const asio::ip::tcp::endpoint node(asio::ip::make_address("127.0.0.1"), port);
        auto [connect_ec] = co_await beast::get_lowest_layer(*m_ws).async_connect(node, use_awaitable_with_error_code);
        if (connect_ec) co_return connect_ec;
        auto [handshake_ec] = co_await m_ws->async_handshake(
            "127.0.0.1", "/v1/contract/command?encodingProtocol=native", use_awaitable_with_error_code);
        co_return handshake_ec;
    }

    asio::awaitable<beast::error_code> write(Bytes message)
    {
        m_ws->binary(true);
        auto [ec, n] = co_await m_ws->async_write(asio::buffer(message), use_awaitable_with_error_code);
        co_return ec;
    }

    asio::awaitable<Read> read_next(std::chrono::seconds limit)
    {
        beast::get_lowest_layer(*m_ws).expires_after(limit);
        beast::flat_buffer buffer;
        auto [ec, size] = co_await m_ws->async_read(buffer, use_awaitable_with_error_code);
        beast::get_lowest_layer(*m_ws).expires_never();
        Read read{ec, {}, std::string(m_ws->reason().reason.data(), m_ws->reason().reason.size())};
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        read.message.assign(data, data + buffer.cdata().size());
        co_return read;
    }

    BackgroundIo& m_io;
    std::optional<websocket::stream<beast::tcp_stream>> m_ws;
};

class SlowClientsTest : public NodeFixture {
protected:
    std::size_t queued_bytes(const Node& node)
    {
        return run_sync(io, [&]() -> asio::awaitable<std::size_t> { co_return node.queued_bytes(); }());
    }

    // How many connections are subscribed to `contract`, as the diagnostics tell.
    std::uint32_t subscribers(NodeLink& link, const TestContract& contract)
    {
        const auto answer = ask(link, node_diagnostics_request());
        const auto* response = std::get_if<HostResponse>(&answer);
        const auto* diagnostics = response ? std::get_if<NodeDiagnosticsResponse>(response) : nullptr;
        if (!diagnostics) return 0;
        for (const auto& [id, state] : diagnostics->contract_states) {
            if (id == contract.key().id_text()) return state.subscribers;
        }
        return 0;
    }

    Node& start_node_taking_any_state()
    {
        dirs.push_back(fresh_temp_dir("slow-clients"));
        return start_node(options_for(dirs.back()), std::make_unique<LatestStateRunner>());
    }
};

// Distinct bytes of `size`, the first ones numbering the variant.
Bytes state_of(std::size_t size, std::uint32_t variant)
{
    Bytes state(size);
    for (std::size_t i = 0; i < size; ++i) state[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    for (int i = 0; i < 4; ++i) state[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(variant >> (8 * i));
    return state;
}

const TestContract sample_contract{{'c', 'o', 'd', 'e'}, {'s', 'l', 'o', 'w'}};

// A client that asks for a large state a thousand times and reads nothing makes the node hold
// at most its queue's bound: its answers wait for room, its further requests stay unread, and
// the node goes on serving others. Once it reads, the waiting answers come through whole.
TEST_F(SlowClientsTest, AnUnreadClientsAnswersWaitWithinTheQueueBound)
{
    Node& node = start_node_taking_any_state();
    NodeLink& writer = connect(node);
    const Bytes state = state_of(400'000, 0);
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, sample_contract.put(state))));

    RawClient reader(io, node.port());
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(reader.send(sample_contract.get()));

    // Filled to within an answer of its bound, the queue must stay below the bound however long
    // the node goes on; without one it grows by an answer every few milliseconds.
    const std::size_t limit = Session::queue_limit_bytes;
    const std::size_t nearly_full = limit - 2 * state.size();
    std::size_t most = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<std::chrono::steady_clock::time_point> filled;
    while (std::chrono::steady_clock::now() < deadline && most <= limit) {
        most = std::max(most, queued_bytes(node));
        if (!filled && most >= nearly_full) filled = std::chrono::steady_clock::now();
        if (filled && std::chrono::steady_clock::now() - *filled > 1s) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(filled) << "the queue never filled: " << most << " bytes at most";
    EXPECT_LE(most, limit);

    EXPECT_EQ(ask(writer, sample_contract.get()),
              contract_answer(GetResponse{sample_contract.key(), std::nullopt, state}));

    // More answers than the bound holds reach the reader as it reads.
    for (int i = 0; i < 30; ++i) {
        const auto read = reader.read(30s);
        ASSERT_FALSE(read.ec) << "answer " << i << ": " << read.ec.message();
        auto answer = decode_answer(read.message);
        ASSERT_TRUE(answer) << answer.error().message();
        const auto* got = contract_response<GetResponse>(*answer);
        ASSERT_TRUE(got) << describe(*answer);
        EXPECT_EQ(got->state, state);
    }
}

// A subscriber that reads nothing while large updates keep coming is closed once its queue has
// no room for the next notification; until then the queue stays within its bound, and the
// closed session holds nothing.
TEST_F(SlowClientsTest, AnUnreadSubscriberIsClosedWithinTheQueueBound)
{
    Node& node = start_node_taking_any_state();
    NodeLink& writer = connect(node);
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, sample_contract.put(state_of(256 * 1024, 0)))));
    RawClient subscriber(io, node.port());
    ASSERT_NO_FATAL_FAILURE(subscriber.send(sample_contract.subscribe()));
    ASSERT_TRUE(ScriptedNode_wait([&] { return subscribers(writer, sample_contract) == 1; }));

    const std::size_t limit = Session::queue_limit_bytes;
    std::size_t most = 0;
    bool closed = false;
    for (std::uint32_t update = 1; update <= 100 && !closed; ++update) {
        ASSERT_TRUE(
            contract_response<UpdateResponse>(ask(writer, sample_contract.update(state_of(256 * 1024, update)))));
        most = std::max(most, queued_bytes(node));
        closed = subscribers(writer, sample_contract) == 0;
    }
    EXPECT_TRUE(closed) << "the subscriber is still open, " << queued_bytes(node) << " bytes queued";
    EXPECT_LE(most, limit);
    EXPECT_EQ(queued_bytes(node), 0u);
}

// A Disconnect's cause becomes the reason of the close frame, cut between UTF-8 sequences to
// the 123 bytes a close frame holds; the session then ends and lets go of its subscription.
TEST_F(SlowClientsTest, ADisconnectsCauseIsCutToFitTheCloseFrame)
{
    Node& node = start_node();
    NodeLink& writer = connect(node);
    const TestContract contract{{'c', 'o', 'd', 'e'}, {'b', 'y', 'e'}};
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, contract.put({1}))));

    std::string accents;  // 2 and 3 bytes: 80 + 60, cut after 80 + 14 * 3
    for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
    for (int i = 0; i < 20; ++i) accents += "\xe2\x82\xac";
    std::string faces;  // 4 bytes each: 31 of them make 124
    for (int i = 0; i < 31; ++i) faces += "\xf0\x9f\x98\x80";
    const struct {
        const char* name;
        std::optional<std::string> cause;
        std::string reason;
    } cases[] = {
        {"short", "done for today", "done for today"},
        {"none", std::nullopt, ""},
        {"exactly the frame's room", std::string(123, 'x'), std::string(123, 'x')},
        {"long", std::string(300, 'y'), std::string(123, 'y')},
        {"two- and three-byte sequences", accents, accents.substr(0, 80 + 14 * 3)},
        {"four-byte sequences", faces, faces.substr(0, 30 * 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(io, node.port());
        ASSERT_NO_FATAL_FAILURE(client.send(contract.subscribe()));
        ASSERT_FALSE(client.read(30s).ec);  // the subscription's answer
        ASSERT_EQ(subscribers(writer, contract), 1u);
        ASSERT_NO_FATAL_FAILURE(client.send(ClientRequest{DisconnectRequest{c.cause}}));
        const auto read = client.read(30s);
        EXPECT_EQ(read.ec, websocket::error::closed) << read.ec.message();
        EXPECT_EQ(read.close_reason, c.reason);
        EXPECT_TRUE(ScriptedNode_wait([&] { return subscribers(writer, contract) == 0; }));
    }
}

}  // namespace
}  // namespace localnode::testing

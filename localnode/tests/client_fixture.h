// Nodes whose contracts take any state, and clients that speak the wire protocol themselves
// and read only when the test says so, for the tests of what a node holds for its clients.
#pragma once

#include "node_fixture.h"

#include <async_support/completion.h>
#include <freenet_api/chunking.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace localnode::testing {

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
        boost::beast::error_code ec;
        Bytes message;
        std::string close_reason;
    };

    RawClient(BackgroundIo& io, std::uint16_t port) : m_io(io)
    {
        m_ws.emplace(io.executor());
        const boost::beast::error_code ec = run_sync(m_io, connect(port));
        EXPECT_FALSE(ec) << ec.message();
    }
    ~RawClient()
    {
        run_sync(m_io, [this]() -> boost::asio::awaitable<void> {
            m_ws.reset();
            co_return;
        }());
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const freenet_api::ClientRequest& request)
    {
        const boost::beast::error_code ec = try_send(request);
        ASSERT_FALSE(ec) << ec.message();
    }
    // For a client the node may have closed: the error of the write, if any.
    boost::beast::error_code try_send(const freenet_api::ClientRequest& request)
    {
        return run_sync(m_io, write(freenet_api::encode_request(request)));
    }

    // The next message, or the error that ended the connection (with the reason of its close
    // frame); `limit` bounds the wait.
    Read read(std::chrono::seconds limit) { return run_sync(m_io, read_next(limit)); }

    // The next whole answer, joined from its chunks when it comes in chunks; nothing, after a
    // test failure that says why, when the connection ends first or a message does not decode.
    std::optional<freenet_api::HostResult> read_answer(std::chrono::seconds limit)
    {
        for (;;) {
            auto next = read(limit);
            EXPECT_FALSE(next.ec) << next.ec.message();
            if (next.ec) return std::nullopt;
            auto answer = freenet_api::decode_answer(next.message);
            EXPECT_TRUE(answer) << answer.error().message();
            if (!answer) return std::nullopt;
            const auto* response = std::get_if<freenet_api::HostResponse>(&*answer);
            if (const auto* header = response ? std::get_if<freenet_api::StreamHeader>(response) : nullptr) {
                EXPECT_TRUE(m_announced.announce(*header));
                continue;
            }
            const auto* chunk = response ? std::get_if<freenet_api::StreamChunk>(response) : nullptr;
            if (!chunk) return answer.value();
            auto joined = m_announced.follows(chunk->stream_id) ? m_announced.add(*chunk) : unannounced(*chunk);
            if (!joined) continue;
            EXPECT_TRUE(*joined) << joined->error().message();
            if (!*joined) return std::nullopt;
            auto whole = freenet_api::decode_answer(joined->value());
            EXPECT_TRUE(whole) << whole.error().message();
            if (!whole) return std::nullopt;
            return whole.value();
        }
    }

private:
    std::optional<kestrune::Result<Bytes>> unannounced(const freenet_api::StreamChunk& chunk)
    {
        auto joined = m_unannounced.add(chunk, freenet_api::StreamReassembler::Clock::now());
        if (!joined) return kestrune::Result<Bytes>(joined.error());
        if (!*joined) return std::nullopt;
        return kestrune::Result<Bytes>(std::move(**joined));
    }

    boost::asio::awaitable<boost::beast::error_code> connect(std::uint16_t port)
    {
        using async_support::use_awaitable_with_error_code;
        const boost::asio::ip::tcp::endpoint node(boost::asio::ip::make_address("127.0.0.1"), port);
        auto [connect_ec] = co_await boost::beast::get_lowest_layer(*m_ws).async_connect(node,
                                                                                         use_awaitable_with_error_code);
        if (connect_ec) co_return connect_ec;
        auto [handshake_ec] = co_await m_ws->async_handshake(
            "127.0.0.1", "/v1/contract/command?encodingProtocol=native", use_awaitable_with_error_code);
        co_return handshake_ec;
    }

    boost::asio::awaitable<boost::beast::error_code> write(Bytes message)
    {
        m_ws->binary(true);
        auto [ec, n] = co_await m_ws->async_write(boost::asio::buffer(message),
                                                  async_support::use_awaitable_with_error_code);
        co_return ec;
    }

    boost::asio::awaitable<Read> read_next(std::chrono::seconds limit)
    {
        boost::beast::get_lowest_layer(*m_ws).expires_after(limit);
        boost::beast::flat_buffer buffer;
        auto [ec, size] = co_await m_ws->async_read(buffer, async_support::use_awaitable_with_error_code);
        boost::beast::get_lowest_layer(*m_ws).expires_never();
        Read read{ec, {}, std::string(m_ws->reason().reason.data(), m_ws->reason().reason.size())};
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        read.message.assign(data, data + buffer.cdata().size());
        co_return read;
    }

    BackgroundIo& m_io;
    std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> m_ws;
    freenet_api::AnnouncedStreams m_announced;
    freenet_api::StreamReassembler m_unannounced;
};

// Distinct bytes of `size`, the first ones numbering the variant.
inline Bytes state_of(std::size_t size, std::uint32_t variant)
{
    Bytes state(size);
    for (std::size_t i = 0; i < size; ++i) state[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    for (int i = 0; i < 4; ++i) state[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(variant >> (8 * i));
    return state;
}

class ClientsFixture : public NodeFixture {
protected:
    std::size_t queued_bytes(const Node& node)
    {
        return run_sync(io, [&]() -> boost::asio::awaitable<std::size_t> { co_return node.queued_bytes(); }());
    }
    std::size_t held_bytes(const Node& node)
    {
        return run_sync(io, [&]() -> boost::asio::awaitable<std::size_t> { co_return node.held_bytes(); }());
    }

    // How many connections are subscribed to `contract`, as the diagnostics tell.
    std::uint32_t subscribers(freenet_api::NodeLink& link, const TestContract& contract)
    {
        const auto answer = ask(link, freenet_api::node_diagnostics_request());
        const auto* response = std::get_if<freenet_api::HostResponse>(&answer);
        const auto* diagnostics = response ? std::get_if<freenet_api::NodeDiagnosticsResponse>(response) : nullptr;
        if (!diagnostics) return 0;
        for (const auto& [id, state] : diagnostics->contract_states) {
            if (id == contract.key().id_text()) return state.subscribers;
        }
        return 0;
    }

    // A node whose contracts take any state; `adjust` may change its options first.
    Node& start_node_taking_any_state(const std::function<void(NodeOptions&)>& adjust = {})
    {
        dirs.push_back(fresh_temp_dir("clients"));
        NodeOptions options = options_for(dirs.back());
        if (adjust) adjust(options);
        return start_node(std::move(options), std::make_unique<LatestStateRunner>());
    }
};

}  // namespace localnode::testing

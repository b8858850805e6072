// Nodes whose contracts take any state, and clients that speak the wire protocol themselves
// and read only when the test says so, for the tests of what a node holds for its clients.
#pragma once

#include "node_fixture.h"

#include <freenet_api/chunking.h>

#include <boost/beast/core/error.hpp>

#include <chrono>
#include <functional>
#include <memory>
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
// reads everything as it comes). Its socket lives on the fixture's network thread. Its WebSocket
// work is compiled once, in client_fixture.cpp, rather than in every test that uses it.
class RawClient {
public:
    struct Read {
        boost::beast::error_code ec;
        Bytes message;
        std::string close_reason;
    };

    RawClient(BackgroundIo& io, std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const freenet_api::ClientRequest& request);
    // For a client the node may have closed: the error of the write, if any.
    boost::beast::error_code try_send(const freenet_api::ClientRequest& request);

    // The next message, or the error that ended the connection (with the reason of its close
    // frame); `limit` bounds the wait.
    Read read(std::chrono::seconds limit);

    // The next whole answer, joined from its chunks when it comes in chunks; nothing, after a
    // test failure that says why, when the connection ends first or a message does not decode.
    std::optional<freenet_api::HostResult> read_answer(std::chrono::seconds limit);

private:
    struct Socket;

    std::optional<kestrune::Result<Bytes>> unannounced(const freenet_api::StreamChunk& chunk);

    BackgroundIo& m_io;
    std::unique_ptr<Socket> m_socket;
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

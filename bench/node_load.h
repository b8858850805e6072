// What the benchmarks that load the program `freenet` as a process share: its resident memory,
// a contract whose module takes any state, and the PUT of such a state.
#pragma once

#include "resident_memory.h"
#include "run_sync.h"
#include "wat.h"

#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>
#include <freenet_keys/blake3.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace node_load {

using namespace std::chrono_literals;

using bench::mib;
using bench::resident_kib;
using bench::settled_kib;

inline std::string client_url(std::uint16_t port)
{
    return "ws://127.0.0.1:" + std::to_string(port) + "/v1/contract/command?encodingProtocol=native";
}

// A contract of the test module `mirror`, whose validate_state with empty parameters accepts
// every state and whose update takes the update's bytes as the new state.
struct AnyStateContract {
    freenet_api::Bytes code = wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT));
    freenet_api::ContractKey key = freenet_api::ContractKey::for_code(freenet_keys::blake3(code), {});

    freenet_api::ContractContainer container() const
    {
        return freenet_api::ContractContainer{code, freenet_keys::blake3(code), {}, key};
    }
};

// `size` bytes of a pattern that does not repeat soon.
inline freenet_api::Bytes state_of(std::size_t size)
{
    freenet_api::Bytes state(size);
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    return state;
}

// Sends `request` over `link` and waits for its answer; false, after saying why, when the
// answer is a failure.
inline bool ask(freenet_api::testing::BackgroundIo& io, freenet_api::NodeLink& link, freenet_api::ClientRequest request,
                const char* what)
{
    if (!freenet_api::testing::run_sync(io, link.send(std::move(request)))) {
        std::fprintf(stderr, "sending the %s failed\n", what);
        return false;
    }
    const freenet_api::HostResult answer = freenet_api::testing::run_sync(io, link.receive());
    if (std::holds_alternative<freenet_api::HostResponse>(answer)) return true;
    std::fprintf(stderr, "the %s failed: %s\n", what, freenet_api::describe(answer).c_str());
    return false;
}

// Puts `state` under `contract` on the node at `port`; false, after saying why, when it fails.
inline bool put_state(std::uint16_t port, const AnyStateContract& contract, const freenet_api::Bytes& state)
{
    freenet_api::testing::BackgroundIo io;
    auto link = freenet_api::testing::run_sync(io, freenet_api::NodeLink::connect(io.executor(), client_url(port)));
    if (!link) {
        std::fprintf(stderr, "no node on port %u: %s\n", port, link.error().chain_text().c_str());
        return false;
    }
    const freenet_api::PutRequest put{.contract = contract.container(), .state = state};
    return ask(io, **link, freenet_api::contract_request(put), "PUT");
}

}  // namespace node_load

// Arbitrary client messages, answers from linked peers and opening requests into the stand-in
// node's request handling: the message reader with its chunk reassembly, the contract engine
// over a fresh in-memory store, and the handshake checks. Contract code is not run: a small
// deterministic stand-in runner plays the contract, so that the node's own checks are what
// the fuzzer explores. Every request the engine handles gets at least one answer, and every
// answer encodes to a message that decodes to the same answer.
#include "contract_engine.h"
#include "handshake.h"
#include "request_fuzz_input.h"
#include "request_reader.h"

#include <freenet_api/codec.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace localnode;
using freenet_api::Bytes;
using wasm_host::Answer;
using wasm_host::ContractError;

constexpr int max_records = 32;
constexpr std::size_t max_state = 4096;

// A contract whose states are byte strings: valid unless longer than 4 KiB or starting with
// 0xee, refusing outright when starting with 0xdd; updates append their bytes; the summary
// is the state's length.
class StandInRunner final : public ContractRunner {
public:
    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code, View, View state) override
    {
        if (!state.empty() && state[0] == 0xdd) return Answer<wasm_host::Validity>(ContractError::other("refused"));
        const bool valid = state.size() <= max_state && (state.empty() || state[0] != 0xee);
        return Answer<wasm_host::Validity>(
            wasm_host::Validity{valid ? wasm_host::Validity::Kind::valid : wasm_host::Validity::Kind::invalid, {}});
    }
    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code, View, View state, std::span<const wasm_host::StateUpdate> updates) override
    {
        Bytes merged(state.begin(), state.end());
        for (const auto& update : updates) {
            merged.insert(merged.end(), update.state.begin(), update.state.end());
            merged.insert(merged.end(), update.delta.begin(), update.delta.end());
        }
        if (merged.size() > max_state) return Answer<wasm_host::UpdateAnswer>(ContractError::invalid_update());
        return Answer<wasm_host::UpdateAnswer>(wasm_host::UpdateAnswer{std::move(merged), {}});
    }
    kestrune::Result<Answer<Bytes>> summarize_state(Code, View, View state) override
    {
        return Answer<Bytes>(
            Bytes{static_cast<std::uint8_t>(state.size()), static_cast<std::uint8_t>(state.size() >> 8)});
    }
    kestrune::Result<Answer<Bytes>> get_state_delta(Code, View, View state, View summary) override
    {
        const std::size_t known = summary.size() == 2 ? summary[0] | (summary[1] << 8) : 0;
        if (known > state.size()) return Answer<Bytes>(ContractError::deserialization("summary ahead of the state"));
        return Answer<Bytes>(Bytes(state.begin() + static_cast<std::ptrdiff_t>(known), state.end()));
    }
};

void require_sendable(const EngineOutcome& outcome)
{
    if (outcome.answers.empty()) __builtin_trap();
    for (const auto& answer : outcome.answers) {
        auto decoded = freenet_api::decode_answer(freenet_api::encode_answer(answer));
        if (!decoded || !(*decoded == answer)) __builtin_trap();
    }
}

void handle_contract_request(ContractEngine& engine, const freenet_api::ContractRequest& request)
{
    if (const auto* put = std::get_if<freenet_api::PutRequest>(&request)) {
        require_sendable(engine.put(*put));
    } else if (const auto* get = std::get_if<freenet_api::GetRequest>(&request)) {
        require_sendable(engine.get(*get));
    } else if (const auto* update = std::get_if<freenet_api::UpdateRequest>(&request)) {
        require_sendable(engine.update(*update));
    } else {
        require_sendable(engine.subscribe(std::get<freenet_api::SubscribeRequest>(request)));
    }
}

// What a link does with a peer's answers that reach the engine: notifications merge into the
// held contract, a fetched contract is stored with the checks of a PUT.
void handle_peer_answer(ContractEngine& engine, std::span<const std::uint8_t> message)
{
    auto answer = freenet_api::decode_answer(message);
    if (!answer) return;
    auto* response = std::get_if<freenet_api::HostResponse>(&*answer);
    auto* contract = response ? std::get_if<freenet_api::ContractResponse>(response) : nullptr;
    if (!contract) return;
    if (auto* note = std::get_if<freenet_api::UpdateNotification>(contract)) {
        (void)engine.merge(note->key.instance_id, note->update);
    } else if (auto* got = std::get_if<freenet_api::GetResponse>(contract); got && got->contract) {
        require_sendable(engine.put(freenet_api::PutRequest{*got->contract, got->state, {}, false, false}));
    }
}

void handle_handshake(std::string_view text)
{
    const auto newline = text.find('\n');
    const std::string_view target = text.substr(0, newline);
    std::optional<std::string_view> origin;
    if (newline != std::string_view::npos) origin = text.substr(newline + 1);
    (void)refusal_of(target, origin);
    (void)read_handshake(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto store = ContractStore::open(":memory:");
    if (!store) __builtin_trap();
    StandInRunner runner;
    ContractEngine engine(std::move(store).value(), runner);
    freenet_api::StreamReassembler reassembler;
    const auto now = freenet_api::StreamReassembler::Clock::time_point{};

    std::span<const std::uint8_t> input(data, size);
    for (int record = 0; record < max_records && input.size() >= 3; ++record) {
        const auto arrival = static_cast<fuzzing::Arrival>(input[0] % 3);
        const std::size_t length = std::min<std::size_t>(input[1] | (input[2] << 8), input.size() - 3);
        const auto bytes = input.subspan(3, length);
        input = input.subspan(3 + length);

        switch (arrival) {
        case fuzzing::Arrival::client_message: {
            auto read = read_request(bytes, reassembler, now);
            // A stream error ends the connection, and with it its partial streams.
            if (auto* fault = std::get_if<RequestFault>(&read); fault && fault->ends_session) reassembler.clear();
            if (auto* whole = std::get_if<WholeRequest>(&read)) {
                if (auto* contract = std::get_if<freenet_api::ContractRequest>(&whole->request.body)) {
                    handle_contract_request(engine, *contract);
                }
            }
            break;
        }
        case fuzzing::Arrival::peer_answer: handle_peer_answer(engine, bytes); break;
        case fuzzing::Arrival::handshake:
            handle_handshake(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            break;
        }
    }
    return 0;
}

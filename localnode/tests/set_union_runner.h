// A contract runner for the node's own tests, standing in for a module: a state is a set of
// bytes (sorted, no repeats), merged by union; a state holding 0xFF is invalid; the summary
// is the state itself and the delta what the summary lacks. Parameters "loop" make every
// call fail as a call over its bound does.
#pragma once

#include "contract_runner.h"

#include <algorithm>
#include <set>

namespace localnode::testing {

using freenet_api::Bytes;

class SetUnionRunner final : public ContractRunner {
public:
    static Bytes normalised(View bytes)
    {
        std::set<std::uint8_t> set(bytes.begin(), bytes.end());
        return Bytes(set.begin(), set.end());
    }

    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code, View parameters, View state) override
    {
        if (over_bound(parameters)) return kestrune::Error("instruction budget exhausted");
        const bool valid = std::find(state.begin(), state.end(), 0xFF) == state.end();
        return Answer<wasm_host::Validity>(
            wasm_host::Validity{valid ? wasm_host::Validity::Kind::valid : wasm_host::Validity::Kind::invalid, {}});
    }

    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates) override
    {
        if (over_bound(parameters)) return kestrune::Error("instruction budget exhausted");
        Bytes merged(state.begin(), state.end());
        for (const auto& update : updates) {
            if (update.state == Bytes{0xEE} || update.delta == Bytes{0xEE}) {
                return Answer<wasm_host::UpdateAnswer>(
                    wasm_host::ContractError{wasm_host::ContractError::Kind::invalid_update, ""});
            }
            merged.insert(merged.end(), update.state.begin(), update.state.end());
            merged.insert(merged.end(), update.delta.begin(), update.delta.end());
        }
        return Answer<wasm_host::UpdateAnswer>(wasm_host::UpdateAnswer{normalised(merged), {}});
    }

    kestrune::Result<Answer<Bytes>> summarize_state(Code, View, View state) override
    {
        return Answer<Bytes>(Bytes(state.begin(), state.end()));
    }

    kestrune::Result<Answer<Bytes>> get_state_delta(Code, View, View state, View summary) override
    {
        Bytes delta;
        for (auto byte : state) {
            if (std::find(summary.begin(), summary.end(), byte) == summary.end()) delta.push_back(byte);
        }
        return Answer<Bytes>(delta);
    }

private:
    static bool over_bound(View parameters)
    {
        return Bytes(parameters.begin(), parameters.end()) == Bytes{'l', 'o', 'o', 'p'};
    }
};

}  // namespace localnode::testing

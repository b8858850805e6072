// The data of the contract interface that both sides speak: the updates a node hands to
// update_state, the related contracts it hands to validate_state, and the errors a contract
// reports. The node's side (wasm_host) and the modules' side (contract_io) share these.
#pragma once

#include <kestrune/bytes.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace contract_io {

using kestrune::Bytes;
using ByteView = std::span<const uint8_t>;
using InstanceId = std::array<uint8_t, 32>;

// One element of the update list of update_state.
struct UpdateData {
    enum class Kind : uint32_t {
        state = 0,
        delta = 1,
        state_and_delta = 2,
        related_state = 3,
        related_delta = 4,
        related_state_and_delta = 5,
    };
    Kind kind = Kind::state;
    InstanceId related_to{};
    Bytes state;
    Bytes delta;
};

// One entry of the related-contracts map of validate_state.
struct RelatedContract {
    InstanceId id{};
    std::optional<Bytes> state;
};

struct ContractError {
    enum class Kind : uint32_t {
        deserialization = 0,
        invalid_update = 1,
        invalid_update_with_reason = 2,
        invalid_state = 3,
        invalid_delta = 4,
        other = 5,
    };
    Kind kind = Kind::other;
    std::string text;  // for deserialization, invalid_update_with_reason and other

    bool operator==(const ContractError&) const = default;

    static ContractError deserialization(std::string description)
    {
        return {Kind::deserialization, std::move(description)};
    }
    static ContractError invalid_update() { return {Kind::invalid_update, {}}; }
    static ContractError other(std::string text) { return {Kind::other, std::move(text)}; }
};

}  // namespace contract_io

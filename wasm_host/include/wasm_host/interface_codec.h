// The binary encoding that crosses the boundary between a node and a contract module, seen
// from the node's side: the update lists and related-contract maps a node hands to a module
// (their layouts are contract_io's, shared with the modules), and the result data a module
// hands back.
#pragma once

#include <contract_io/encoding.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace wasm_host {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::InstanceId;

// One element of the update list that `update_state` receives.
using StateUpdate = contract_io::UpdateData;
using contract_io::encode_update_list;

// One entry of the related-contracts map that `validate_state` receives.
using RelatedState = contract_io::RelatedContract;
using contract_io::encode_related_map;

// The failure a contract reports instead of a value.
using ContractError = contract_io::ContractError;

// "deserialization error: <text>", "invalid update", ...
std::string describe(const ContractError& error);

struct Validity {
    enum class Kind : uint32_t { valid = 0, invalid = 1, requests_related = 2 };
    Kind kind = Kind::invalid;
    std::vector<InstanceId> related;  // only for requests_related

    bool operator==(const Validity&) const = default;
};

struct RelatedRequest {
    InstanceId id{};
    uint32_t mode = 0;  // 0 or 1; the decoder refuses any other

    bool operator==(const RelatedRequest&) const = default;
};

struct UpdateAnswer {
    std::optional<Bytes> new_state;
    std::vector<RelatedRequest> related;

    bool operator==(const UpdateAnswer&) const = default;
};

// What a contract answers: its value, or the error it reports. Errors of the call itself
// (a trap, an exhausted budget, result data that does not decode) are kestrune::Error.
template <typename T>
using Answer = std::variant<T, ContractError>;

// Decoders of the result data of each operation. Bytes after a complete result are ignored.
kestrune::Result<Answer<Validity>> decode_validate_result(ByteView data);
kestrune::Result<Answer<UpdateAnswer>> decode_update_result(ByteView data);
// summarize_state and get_state_delta both answer one byte string.
kestrune::Result<Answer<Bytes>> decode_bytes_result(ByteView data);
// Only the failure branch, for result records of a kind that does not fit the operation:
// the contract error when the data holds one, nothing otherwise.
std::optional<ContractError> decode_failure(ByteView data);

}  // namespace wasm_host

// The contract side of the interface between a Freenet node and a contract module: the
// update lists and related-contract maps the node hands in, the result data handed back,
// and the operation wrappers shared by every contract.
//
// A contract supplies only its four operations on byte strings (`Operations`). The wrappers
// below decode what needs decoding, call the operation and encode its answer; the module's
// exports (module_exports.cpp, wasm32 only) feed them from the node's buffers. The same
// wrappers compile for the host, so a native build runs exactly the contract's code.
//
// The encodings of the inputs and of the errors are in encoding.h, the byte layout in
// byte_io.h.
#pragma once

#include <contract_io/types.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace contract_io {

// What an operation answers: its value or a contract error.
template <typename T>
using Outcome = std::variant<T, ContractError>;

enum class Validity : uint32_t { valid = 0, invalid = 1 };

// The four operations a contract supplies. update answers the new state; the contracts
// never ask for related contracts.
struct Operations {
    Outcome<Validity> (*validate)(ByteView parameters, ByteView state, std::span<const RelatedContract> related);
    Outcome<Bytes> (*update)(ByteView parameters, ByteView state, std::span<const UpdateData> updates);
    Outcome<Bytes> (*summarize)(ByteView parameters, ByteView state);
    Outcome<Bytes> (*delta)(ByteView parameters, ByteView state, ByteView summary);
};

// A result record's kind and data, before it is placed in the module's memory.
struct ResultRecord {
    uint32_t kind = 0;
    Bytes data;
};

// The operation wrappers: the inputs as the node handed them, the result record to return.
ResultRecord run_validate_state(const Operations& contract, ByteView parameters, ByteView state, ByteView related);
ResultRecord run_update_state(const Operations& contract, ByteView parameters, ByteView state, ByteView updates);
// The same, releasing the update list's bytes as soon as they are decoded.
ResultRecord run_update_state(const Operations& contract, ByteView parameters, ByteView state, Bytes&& updates);
ResultRecord run_summarize_state(const Operations& contract, ByteView parameters, ByteView state);
ResultRecord run_get_state_delta(const Operations& contract, ByteView parameters, ByteView state, ByteView summary);
// The answer to a call whose input could not be read.
ResultRecord input_read_failure(const std::string& description);

// Supplied by each contract module (in its module.cpp): the operations its exports run.
const Operations& contract_operations();

}  // namespace contract_io

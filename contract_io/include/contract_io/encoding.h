// The layouts of the contract interface's data in the node's byte encoding (byte_io.h), one
// definition for every side that writes or reads them: the node hands update lists and
// related maps to modules, modules answer contract errors, and the client API carries the
// same update data and related contracts.
//
// Update data: its u32 variant index, then the related contract's instance id (the three
// related variants), the state (variants with a state) and the delta (variants with a delta).
// A related contract: its instance id, then its state as an optional byte string.
// A contract error: its u32 kind, then its text for the kinds that carry one.
#pragma once

#include <contract_io/byte_io.h>
#include <contract_io/types.h>

#include <optional>
#include <span>
#include <vector>

namespace contract_io {

// Writes the fields that `kind` carries, in order; the others are not read.
void write_update_data(ByteWriter& out, UpdateData::Kind kind, const InstanceId& related_to, ByteView state,
                       ByteView delta);
void write_update_data(ByteWriter& out, const UpdateData& update);
kestrune::Result<UpdateData> read_update_data(ByteReader& in);

void write_related_contract(ByteWriter& out, const InstanceId& id, const std::optional<Bytes>& state);
kestrune::Result<RelatedContract> read_related_contract(ByteReader& in);
// The fewest bytes one related contract takes (an id and an absent state).
inline constexpr std::size_t min_related_contract_bytes = 33;

void write_contract_error(ByteWriter& out, const ContractError& error);
kestrune::Result<ContractError> read_contract_error(ByteReader& in);

// The update list of update_state and the related map of validate_state: a u64 count, then
// the elements.
Bytes encode_update_list(std::span<const UpdateData> updates);
kestrune::Result<std::vector<UpdateData>> decode_update_list(ByteView bytes);
Bytes encode_related_map(std::span<const RelatedContract> related);
kestrune::Result<std::vector<RelatedContract>> decode_related_map(ByteView bytes);

}  // namespace contract_io

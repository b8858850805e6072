/*
 * Guards a single payload that can be filled once. Update decides by whether the stored bytes
 * decode, while summarize and delta look only at the raw bytes. The summary byte from one holder
 * tells delta on another whether to send everything or nothing.
 */
#include <post_data_contract/post_data_contract.h>

#include <contract_support/contract_support.h>

namespace post_data_contract {
namespace {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::ContractError;
using contract_io::Outcome;
using contract_io::Validity;
using contract_support::deserialization_error;

Outcome<Validity> validate(ByteView, ByteView state, std::span<const contract_io::RelatedContract>)
{
    auto payload = kestrune_types::decode<PostPayload>(state);
    if (!payload) return deserialization_error(payload.error());
    // Attachments alone do not make a payload valid.
    return payload->content.empty() ? Validity::invalid : Validity::valid;
}

Outcome<Bytes> update(ByteView, ByteView state, std::span<const contract_io::UpdateData> updates)
{
    // Filled: the stored bytes stay exactly as they are, even with an empty content.
    if (kestrune_types::decode<PostPayload>(state)) return Bytes(state.begin(), state.end());
    // Open: the first state update fills it, re-encoded; everything after it is ignored.
    for (const contract_io::UpdateData& update : updates) {
        // Deltas are passed over. Given a delta, state A and state B, the result is A; if A does
        // not decode, the update fails without trying B.
        if (update.kind != contract_io::UpdateData::Kind::state) continue;
        auto payload = kestrune_types::decode<PostPayload>(update.state);
        if (!payload) return deserialization_error(payload.error());
        return kestrune_types::encode(*payload);
    }
    return ContractError::invalid_update();
}

Outcome<Bytes> summarize(ByteView, ByteView state) { return Bytes{static_cast<uint8_t>(state.empty() ? 0 : 1)}; }

Outcome<Bytes> delta(ByteView, ByteView state, ByteView summary)
{
    // An empty summary, or a first byte other than 1, gets the whole state.
    if (!summary.empty() && summary[0] == 1) return Bytes{};
    return Bytes(state.begin(), state.end());
}

}  // namespace

const contract_io::Operations& operations()
{
    static const contract_io::Operations contract{&validate, &update, &summarize, &delta};
    return contract;
}

}  // namespace post_data_contract

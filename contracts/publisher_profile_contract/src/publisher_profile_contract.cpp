/*
 * Keeps the newest profile that its owner signed. Validate and update apply the same two tests,
 * ownership and signature, but update applies them only to incoming profiles. Summaries are not
 * used to shorten a delta: the full state is sent each time.
 */
#include <publisher_profile_contract/publisher_profile_contract.h>

#include <contract_support/contract_support.h>

#include <algorithm>
#include <optional>

namespace publisher_profile_contract {
namespace {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::ContractError;
using contract_io::Outcome;
using contract_io::Validity;
using contract_support::deserialization_error;

// The instance's parameters are the owner's key; parameters of any other length match none.
bool belongs_to(const PublisherProfile& profile, ByteView parameters)
{
    // The size test must come first: std::equal reads as many key bytes as there are parameters.
    return parameters.size() == profile.author_pubkey.size() &&
           std::equal(parameters.begin(), parameters.end(), profile.author_pubkey.begin());
}

Outcome<Validity> validate(ByteView parameters, ByteView state, std::span<const contract_io::RelatedContract>)
{
    auto profile = kestrune_types::decode<PublisherProfile>(state);
    if (!profile) return deserialization_error(profile.error());
    return belongs_to(*profile, parameters) && profile->verify_signature() ? Validity::valid : Validity::invalid;
}

Outcome<Bytes> update(ByteView parameters, ByteView state, std::span<const contract_io::UpdateData> updates)
{
    // The stored profile is taken as it is; its signature was checked when it came in.
    std::optional<PublisherProfile> current;
    // A state that does not decode, such as an empty one, leaves `current` unset, so the first
    // accepted profile is taken whatever its time.
    if (auto decoded = kestrune_types::decode<PublisherProfile>(state)) current = std::move(*decoded);
    for (const contract_io::UpdateData& update : updates) {
        if (update.kind != contract_io::UpdateData::Kind::state) continue;
        auto incoming = kestrune_types::decode<PublisherProfile>(update.state);
        if (!incoming) return deserialization_error(incoming.error());
        // A foreign or badly signed profile is skipped and later updates still count, whereas one
        // that does not decode ends the whole update with an error.
        if (!belongs_to(*incoming, parameters) || !incoming->verify_signature()) continue;
        // On equal times the earlier one stays: with 5 stored, incoming 6, 6 and 4 leave the first
        // 6.
        if (!current || incoming->updated_at > current->updated_at) current = std::move(*incoming);
    }
    if (!current) return ContractError::invalid_update();
    return kestrune_types::encode(*current);
}

Outcome<Bytes> summarize(ByteView, ByteView state) { return Bytes(state.begin(), state.end()); }

Outcome<Bytes> delta(ByteView, ByteView state, ByteView) { return Bytes(state.begin(), state.end()); }

}  // namespace

const contract_io::Operations& operations()
{
    static const contract_io::Operations contract{&validate, &update, &summarize, &delta};
    return contract;
}

}  // namespace publisher_profile_contract

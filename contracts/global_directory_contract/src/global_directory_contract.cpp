/*
 * Decodes a directory state from its bytes for each operation and keeps nothing between calls.
 * Updates are folded into the state through merge, which bounds the list. Summarize reduces a
 * state to its post ids, and delta uses such a list from another holder to send only what that
 * holder lacks.
 */
#include <global_directory_contract/global_directory_contract.h>

#include <contract_support/contract_support.h>

namespace global_directory_contract {
namespace {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::Outcome;
using contract_io::Validity;
using contract_support::deserialization_error;
using kestrune_types::PostId;

Outcome<Validity> validate(ByteView, ByteView state, std::span<const contract_io::RelatedContract>)
{
    auto directory = kestrune_types::decode<GlobalDirectoryState>(state);
    if (!directory) return deserialization_error(directory.error());
    // Exactly 1000 entries still pass and 1001 do not; merge cuts to the same bound.
    return directory->entries.size() <= max_entries ? Validity::valid : Validity::invalid;
}

Outcome<Bytes> update(ByteView, ByteView state, std::span<const contract_io::UpdateData> updates)
{
    return contract_support::merge_updates<GlobalDirectoryState>(state, updates, &merge);
}

Outcome<Bytes> summarize(ByteView, ByteView state)
{
    auto directory = kestrune_types::decode<GlobalDirectoryState>(state);
    if (!directory) return deserialization_error(directory.error());
    Bytes summary;
    kestrune_types::CborWriter writer(summary);
    contract_support::write_post_ids(writer, contract_support::post_ids_of(directory->entries));
    return summary;
}

Outcome<Bytes> delta(ByteView, ByteView state, ByteView summary_bytes)
{
    auto directory = kestrune_types::decode<GlobalDirectoryState>(state);
    if (!directory) return deserialization_error(directory.error());
    kestrune_types::CborReader reader(summary_bytes);
    auto listed = contract_support::read_post_ids(reader);
    if (!listed) return deserialization_error(listed.error());
    // Only ids are compared. When all entries are listed, the answer is still an encoded
    // directory, with no entries, not empty bytes.
    contract_support::remove_listed(directory->entries, std::move(*listed));
    return kestrune_types::encode(*directory);
}

}  // namespace

GlobalDirectoryState merge(GlobalDirectoryState current, const GlobalDirectoryState& incoming)
{
    current.entries = contract_support::union_by_post_id(
        std::move(current.entries), incoming.entries,
        [](const auto& a, const auto& b) { return a.published_at > b.published_at; });
    // Must follow the sort, since it drops from the end: of 1003 entries the last three, the
    // oldest, go.
    if (current.entries.size() > max_entries) current.entries.resize(max_entries);
    return current;
}

const contract_io::Operations& operations()
{
    static const contract_io::Operations contract{&validate, &update, &summarize, &delta};
    return contract;
}

}  // namespace global_directory_contract

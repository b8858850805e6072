// What the four contracts share on top of the records library: decoding a state into a
// contract error, the merge loop over an update list, and the lists of post ids that the
// summaries of the content index and the global directory are made of.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/records.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <span>
#include <vector>

namespace contract_support {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::ContractError;
using contract_io::Outcome;
using kestrune_types::PostId;

// Deserialization error with the decoder's whole description.
inline ContractError deserialization_error(const kestrune::Error& error)
{
    return ContractError::deserialization(error.chain_text());
}

// The bytes an update of the kinds state or delta carries; nothing for the other kinds.
const Bytes* state_or_delta_of(const contract_io::UpdateData& update);

// Merges every state or delta update into the current state (the empty state when the
// current bytes do not decode) and encodes the result. An update that does not decode
// is the answer, whatever came before it.
template <typename State, typename Merge>
Outcome<Bytes> merge_updates(ByteView state, std::span<const contract_io::UpdateData> updates, Merge merge)
{
    auto decoded = kestrune_types::decode<State>(state);
    State current = decoded ? std::move(*decoded) : State{};
    for (const contract_io::UpdateData& update : updates) {
        const Bytes* bytes = state_or_delta_of(update);
        if (!bytes) continue;
        auto incoming = kestrune_types::decode<State>(*bytes);
        if (!incoming) return deserialization_error(incoming.error());
        current = merge(std::move(current), *incoming);
    }
    return kestrune_types::encode(current);
}

// The post ids of records, in their order.
template <typename Record>
std::vector<PostId> post_ids_of(const std::vector<Record>& records)
{
    std::vector<PostId> ids;
    ids.reserve(records.size());
    for (const Record& record : records) ids.push_back(record.post_id);
    return ids;
}

// A CBOR array of post ids, each an array of 16 unsigned integers.
void write_post_ids(kestrune_types::CborWriter& writer, const std::vector<PostId>& ids);
kestrune::Result<std::vector<PostId>> read_post_ids(kestrune_types::CborReader& reader);

// A CBOR array of exactly `count` items, each read by `read_item(index)`.
template <typename ReadItem>
kestrune::Result<void> read_tuple(kestrune_types::CborReader& reader, size_t count, ReadItem read_item);

// Every incoming record may join.
struct AdmitAll {
    template <typename Record>
    bool operator()(const Record&) const
    {
        return true;
    }
};

// The union of two lists of records keyed by post id: where `current` holds one id several
// times the last one stays, an incoming record never replaces one already there (among
// incoming duplicates the first that `admits` wins; it is asked only about records whose id
// is new). Ordered by `before`, stably from ascending post id.
template <typename Record, typename Before, typename Admits = AdmitAll>
std::vector<Record> union_by_post_id(std::vector<Record> current, const std::vector<Record>& incoming, Before before,
                                     Admits admits = {})
{
    std::map<PostId, Record> by_id;
    for (Record& record : current) by_id.insert_or_assign(record.post_id, std::move(record));
    for (const Record& record : incoming) {
        if (by_id.contains(record.post_id) || !admits(record)) continue;
        by_id.emplace(record.post_id, record);
    }
    std::vector<Record> merged;
    merged.reserve(by_id.size());
    for (auto& indexed : by_id) merged.push_back(std::move(indexed.second));
    std::stable_sort(merged.begin(), merged.end(), before);
    return merged;
}

// A post id as two numbers that order as the id's bytes do: comparing them takes two
// integer comparisons where comparing the bytes takes a loop, which counts in the modules.
struct PostIdKey {
    uint64_t high = 0;
    uint64_t low = 0;
    auto operator<=>(const PostIdKey&) const = default;
};

PostIdKey key_of(const PostId& id);

// The keys of `ids`, sorted, each once.
std::vector<PostIdKey> sorted_keys(const std::vector<PostId>& ids);

// Removes the records whose post id the list holds, keeping order. The list is sorted once
// and searched by halves, so a summary as long as the state costs n log n, not n * m.
template <typename Record>
void remove_listed(std::vector<Record>& records, const std::vector<PostId>& listed)
{
    const std::vector<PostIdKey> keys = sorted_keys(listed);
    std::erase_if(records, [&](const Record& record) {
        return std::binary_search(keys.begin(), keys.end(), key_of(record.post_id));
    });
}

namespace detail {
kestrune::Result<kestrune_types::CborReader::Container> enter_tuple(kestrune_types::CborReader& reader, size_t count);
kestrune::Error tuple_length_error(size_t found, size_t count);
}  // namespace detail

template <typename ReadItem>
kestrune::Result<void> read_tuple(kestrune_types::CborReader& reader, size_t count, ReadItem read_item)
{
    auto tuple = detail::enter_tuple(reader, count);
    if (!tuple) return std::move(tuple).error();
    for (size_t item = 0; item <= count; ++item) {
        auto more = reader.next_item(*tuple);
        if (!more) return std::move(more).error();
        if (*more == (item == count)) return detail::tuple_length_error(item, count);
        if (item == count) break;
        kestrune::Result<void> read = read_item(item);
        if (!read) return read;
    }
    reader.leave_container();
    return {};
}

}  // namespace contract_support

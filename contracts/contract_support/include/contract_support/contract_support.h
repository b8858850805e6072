// What the four contracts share on top of the records library: decoding a state into a
// contract error, the merge loop over an update list, and the lists of post ids that the
// summaries of the content index and the global directory are made of.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/records.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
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
// `decode(bytes, current)` decodes a state as decode<State> does, or into what `merge` needs
// of it to merge it into `current`; the current state itself is decoded beside an empty one.
template <typename State, typename Merge, typename Decode>
Outcome<Bytes> merge_updates(ByteView state, std::span<const contract_io::UpdateData> updates, Merge merge,
                             Decode decode)
{
    auto decoded = decode(state, State{});
    State current = decoded ? std::move(*decoded) : State{};
    for (const contract_io::UpdateData& update : updates) {
        const Bytes* bytes = state_or_delta_of(update);
        if (!bytes) continue;
        auto incoming = decode(*bytes, current);
        if (!incoming) return deserialization_error(incoming.error());
        current = merge(std::move(current), *incoming);
    }
    return kestrune_types::encode(current);
}

template <typename State, typename Merge>
Outcome<Bytes> merge_updates(ByteView state, std::span<const contract_io::UpdateData> updates, Merge merge)
{
    return merge_updates<State>(state, updates, merge,
                                [](ByteView bytes, const State&) { return kestrune_types::decode<State>(bytes); });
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

// A set of post ids for the questions a merge or a delta asks once per record: in the ordinary
// case a hash table, a few instructions per question. Ids chosen so that their hashes collide
// would make a table cost n^2; once its probes pass a linear bound the set moves to a balanced
// tree, so that no input costs more than n log n.
class PostIdSet {
public:
    // Room for `expected` ids before the table grows.
    explicit PostIdSet(size_t expected = 0);

    // Adds the id; whether it was not in the set before.
    bool insert(const PostId& id);
    bool contains(const PostId& id) const;

private:
    // The id's bytes as two words: equal exactly when the ids are, and what the hash mixes.
    struct Words {
        uint64_t first = 0;
        uint64_t second = 0;
        auto operator<=>(const Words&) const = default;
    };
    static Words words_of(const PostId& id);
    // The slot of `words`, or of the free slot where it would go.
    size_t find(const Words& words) const;
    void grow();
    void move_to_tree() const;

    mutable std::vector<Words> m_slots;
    mutable std::vector<uint8_t> m_used;
    unsigned m_shift = 0;  // 64 less the table size's bits: the hash's top bits pick the slot
    size_t m_count = 0;
    mutable uint64_t m_probes = 0;
    mutable uint64_t m_questions = 0;
    mutable std::set<Words> m_tree;
    mutable bool m_in_tree = false;
};

// Removes the records whose post id the list holds, keeping order: one question per record to
// a set of the listed ids, so that a summary as long as the state costs linear time (n log n
// for ids chosen to collide).
template <typename Record>
void remove_listed(std::vector<Record>& records, const std::vector<PostId>& listed)
{
    PostIdSet set(listed.size());
    for (const PostId& id : listed) set.insert(id);
    std::erase_if(records, [&](const Record& record) { return set.contains(record.post_id); });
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

#include <content_index_contract/content_index_contract.h>

#include <contract_support/contract_support.h>

#include <algorithm>
#include <tuple>

namespace content_index_contract {
namespace {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::Outcome;
using contract_io::Validity;
using contract_support::deserialization_error;
using contract_support::PostIdKey;
using kestrune_types::EncodedHeader;
using kestrune_types::PostId;

// The summary: [[post ids...], last_sequence_num].
struct Summary {
    std::vector<PostId> post_ids;
    uint64_t last_sequence_num = 0;
};

kestrune::Result<Summary> decode_summary(ByteView bytes)
{
    kestrune_types::CborReader reader(bytes);
    Summary summary;
    auto read = contract_support::read_tuple(reader, 2, [&](size_t item) -> kestrune::Result<void> {
        if (item == 0) {
            auto ids = contract_support::read_post_ids(reader);
            if (!ids) return std::move(ids).error();
            summary.post_ids = std::move(*ids);
        } else {
            auto number = reader.read_u64();
            if (!number) return std::move(number).error();
            summary.last_sequence_num = *number;
        }
        return {};
    });
    if (!read) return std::move(read).error();
    return summary;
}

Outcome<Validity> validate(ByteView, ByteView state, std::span<const contract_io::RelatedContract>)
{
    auto index = kestrune_types::decode<EncodedContentIndex>(state);
    if (!index) return deserialization_error(index.error());
    // At most last_sequence_num + 1 posts, the sum taken without overflow.
    bool valid = index->last_sequence_num == UINT64_MAX || index->posts.size() <= index->last_sequence_num + 1;
    return valid ? Validity::valid : Validity::invalid;
}

Outcome<Bytes> update(ByteView parameters, ByteView state, std::span<const contract_io::UpdateData> updates)
{
    const std::optional<kestrune_types::VerifyingKey> publisher = publisher_of(parameters);
    return contract_support::merge_updates<EncodedContentIndex>(
        state, updates, [&](EncodedContentIndex current, const EncodedContentIndex& incoming) {
            return merge(std::move(current), incoming, publisher);
        });
}

Outcome<Bytes> summarize(ByteView, ByteView state)
{
    auto index = kestrune_types::decode<EncodedContentIndex>(state);
    if (!index) return deserialization_error(index.error());
    Bytes summary;
    kestrune_types::CborWriter writer(summary);
    writer.write_array_head(2);
    contract_support::write_post_ids(writer, contract_support::post_ids_of(index->posts));
    writer.write_unsigned(index->last_sequence_num);
    return summary;
}

Outcome<Bytes> delta(ByteView, ByteView state, ByteView summary_bytes)
{
    auto index = kestrune_types::decode<EncodedContentIndex>(state);
    if (!index) return deserialization_error(index.error());
    auto summary = decode_summary(summary_bytes);
    if (!summary) return deserialization_error(summary.error());
    // The summary's sequence number plays no part: the delta carries the state's own.
    contract_support::remove_listed(index->posts, summary->post_ids);
    return kestrune_types::encode(*index);
}

}  // namespace

std::optional<kestrune_types::VerifyingKey> publisher_of(ByteView parameters)
{
    kestrune_types::PublicKey key;
    if (parameters.size() != key.size()) return std::nullopt;
    std::copy(parameters.begin(), parameters.end(), key.begin());
    return kestrune_types::VerifyingKey::from_bytes(key);
}

EncodedContentIndex merge(EncodedContentIndex current, const EncodedContentIndex& incoming,
                          const std::optional<kestrune_types::VerifyingKey>& publisher)
{
    // The current list's ids sorted, each with its position: the last position of an id is
    // the header that stays.
    struct Held {
        PostIdKey key;
        size_t index;
    };
    std::vector<Held> by_id;
    by_id.reserve(current.posts.size());
    for (size_t i = 0; i < current.posts.size(); ++i)
        by_id.push_back({contract_support::key_of(current.posts[i].post_id), i});
    std::sort(by_id.begin(), by_id.end(),
              [](const Held& a, const Held& b) { return std::tie(a.key, a.index) < std::tie(b.key, b.index); });
    std::vector<PostIdKey> held_ids;
    held_ids.reserve(by_id.size());
    std::vector<uint8_t> stays(current.posts.size(), 0);
    for (size_t j = 0; j < by_id.size(); ++j) {
        if (j + 1 < by_id.size() && by_id[j + 1].key == by_id[j].key) continue;
        stays[by_id[j].index] = 1;
        held_ids.push_back(by_id[j].key);
    }

    // Where each kept header goes: by time, ties by post id. Ids are unique among the kept
    // headers, so the order is total and every sort gives the same list.
    struct Placed {
        uint64_t published_at;
        PostIdKey key;
        const EncodedHeader* header;
    };
    auto before = [](const Placed& a, const Placed& b) {
        return std::tie(a.published_at, a.key) < std::tie(b.published_at, b.key);
    };
    std::vector<Placed> kept;
    kept.reserve(held_ids.size());
    for (size_t i = 0; i < current.posts.size(); ++i) {
        const EncodedHeader& header = current.posts[i];
        if (stays[i]) kept.push_back({header.published_at, contract_support::key_of(header.post_id), &header});
    }

    // The strict rule, the one every reader applies: a header the index keeps is one that
    // readers show. Only headers whose id is new are verified.
    auto signed_by_publisher = [&](const EncodedHeader& encoded) {
        if (!publisher) return false;
        auto header = encoded.decode_header();
        return header && publisher->verify_strict(kestrune_types::header_signable_bytes(*header), header->signature);
    };
    std::vector<Placed> joined;
    std::vector<PostIdKey> joined_ids;  // sorted
    for (const EncodedHeader& header : incoming.posts) {
        const PostIdKey key = contract_support::key_of(header.post_id);
        if (std::binary_search(held_ids.begin(), held_ids.end(), key)) continue;
        auto slot = std::lower_bound(joined_ids.begin(), joined_ids.end(), key);
        if (slot != joined_ids.end() && *slot == key) continue;
        if (!signed_by_publisher(header)) continue;
        joined_ids.insert(slot, key);
        joined.push_back({header.published_at, key, &header});
    }

    // The current list is in order already when this contract wrote it, and a publication
    // adds one header: merge the new ones in rather than sorting everything again.
    std::sort(joined.begin(), joined.end(), before);
    std::vector<Placed> order(kept.size() + joined.size());
    if (std::is_sorted(kept.begin(), kept.end(), before)) {
        std::merge(kept.begin(), kept.end(), joined.begin(), joined.end(), order.begin(), before);
    } else {
        std::copy(joined.begin(), joined.end(), std::copy(kept.begin(), kept.end(), order.begin()));
        std::sort(order.begin(), order.end(), before);
    }
    std::vector<EncodedHeader> posts;
    posts.reserve(order.size());
    for (const Placed& placed : order) posts.push_back(*placed.header);
    current.posts = std::move(posts);
    current.last_sequence_num = std::max(current.last_sequence_num, incoming.last_sequence_num);
    return current;
}

const contract_io::Operations& operations()
{
    static const contract_io::Operations contract{&validate, &update, &summarize, &delta};
    return contract;
}

}  // namespace content_index_contract

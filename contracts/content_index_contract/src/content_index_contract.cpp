#include <content_index_contract/content_index_contract.h>

#include <contract_support/contract_support.h>

#include <algorithm>
#include <iterator>

namespace content_index_contract {
namespace {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::Outcome;
using contract_io::Validity;
using contract_support::deserialization_error;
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
    auto index = kestrune_types::decode_content_index(state);
    if (!index) return deserialization_error(index.error());
    // At most last_sequence_num + 1 posts, the sum taken without overflow.
    bool valid = index->last_sequence_num == UINT64_MAX || index->posts.size() <= index->last_sequence_num + 1;
    return valid ? Validity::valid : Validity::invalid;
}

Outcome<Bytes> update(ByteView parameters, ByteView state, std::span<const contract_io::UpdateData> updates)
{
    const std::optional<kestrune_types::VerifyingKey> publisher = publisher_of(parameters);
    return contract_support::merge_updates<EncodedContentIndex>(
        state, updates,
        [&](EncodedContentIndex current, const EncodedContentIndex& incoming) {
            return merge(std::move(current), incoming, publisher);
        },
        // The headers an update shares with the current list are recognised by their bytes and
        // not decoded: the merge would drop them anyway.
        [](ByteView bytes, const EncodedContentIndex& current) {
            return kestrune_types::decode_content_index(bytes, current.posts);
        });
}

Outcome<Bytes> summarize(ByteView, ByteView state)
{
    auto index = kestrune_types::decode_content_index(state);
    if (!index) return deserialization_error(index.error());
    Bytes summary;
    kestrune_types::CborWriter writer(summary);
    // Room for the longest form of every id at once, rather than growing into it.
    constexpr size_t longest_id = 1 + 2 * sizeof(PostId);
    writer.reserve(16 + longest_id * index->posts.size());
    writer.write_array_head(2);
    contract_support::write_post_ids(writer, contract_support::post_ids_of(index->posts));
    writer.write_unsigned(index->last_sequence_num);
    return summary;
}

Outcome<Bytes> delta(ByteView, ByteView state, ByteView summary_bytes)
{
    auto index = kestrune_types::decode_content_index(state);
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
    // The current list's ids, taken from its end: where it holds an id several times, the last
    // header is the one that stays.
    std::vector<EncodedHeader>& posts = current.posts;
    contract_support::PostIdSet ids(posts.size() + incoming.posts.size());
    std::vector<uint8_t> stays(posts.size());
    bool all_stay = true;
    for (size_t i = posts.size(); i-- > 0;) {
        stays[i] = ids.insert(posts[i].post_id);
        all_stay = all_stay && stays[i];
    }
    if (!all_stay) {
        size_t kept = 0;
        for (size_t i = 0; i < posts.size(); ++i) {
            if (!stays[i]) continue;
            if (kept != i) posts[kept] = std::move(posts[i]);
            ++kept;
        }
        posts.erase(posts.begin() + static_cast<std::ptrdiff_t>(kept), posts.end());
    }

    // The strict rule, the one every reader applies: a header the index keeps is one that
    // readers show. Only headers whose id is new are verified.
    auto signed_by_publisher = [&](const EncodedHeader& encoded) {
        if (!publisher) return false;
        auto header = encoded.decode_header();
        return header && publisher->verify_strict(kestrune_types::header_signable_bytes(*header), header->signature);
    };
    std::vector<EncodedHeader> joined;
    for (const EncodedHeader& header : incoming.posts) {
        if (ids.contains(header.post_id) || !signed_by_publisher(header)) continue;
        ids.insert(header.post_id);
        joined.push_back(header);
    }

    // By time, ties by post id. Ids are unique among the kept headers, so the order is total
    // and every sort gives the same list. The current list is in order already when this
    // contract wrote it, and a publication adds one header: merge the new ones in rather than
    // sorting everything again.
    auto before = [](const EncodedHeader& a, const EncodedHeader& b) {
        if (a.published_at != b.published_at) return a.published_at < b.published_at;
        return contract_support::key_of(a.post_id) < contract_support::key_of(b.post_id);
    };
    if (!std::is_sorted(posts.begin(), posts.end(), before)) std::sort(posts.begin(), posts.end(), before);
    if (!joined.empty()) {
        std::sort(joined.begin(), joined.end(), before);
        std::vector<EncodedHeader> order;
        order.reserve(posts.size() + joined.size());
        std::merge(std::make_move_iterator(posts.begin()), std::make_move_iterator(posts.end()),
                   std::make_move_iterator(joined.begin()), std::make_move_iterator(joined.end()),
                   std::back_inserter(order), before);
        posts = std::move(order);
    }
    current.last_sequence_num = std::max(current.last_sequence_num, incoming.last_sequence_num);
    return current;
}

const contract_io::Operations& operations()
{
    static const contract_io::Operations contract{&validate, &update, &summarize, &delta};
    return contract;
}

}  // namespace content_index_contract

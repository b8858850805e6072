#include <content_index_contract/content_index_contract.h>

#include <contract_support/contract_support.h>

#include <algorithm>

namespace content_index_contract {
namespace {

using contract_io::Bytes;
using contract_io::ByteView;
using contract_io::Outcome;
using contract_io::Validity;
using contract_support::deserialization_error;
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
    auto index = kestrune_types::decode<ContentIndexState>(state);
    if (!index) return deserialization_error(index.error());
    // At most last_sequence_num + 1 posts, the sum taken without overflow.
    bool valid = index->last_sequence_num == UINT64_MAX || index->posts.size() <= index->last_sequence_num + 1;
    return valid ? Validity::valid : Validity::invalid;
}

Outcome<Bytes> update(ByteView parameters, ByteView state, std::span<const contract_io::UpdateData> updates)
{
    const std::optional<kestrune_types::VerifyingKey> publisher = publisher_of(parameters);
    return contract_support::merge_updates<ContentIndexState>(
        state, updates, [&](ContentIndexState current, const ContentIndexState& incoming) {
            return merge(std::move(current), incoming, publisher);
        });
}

Outcome<Bytes> summarize(ByteView, ByteView state)
{
    auto index = kestrune_types::decode<ContentIndexState>(state);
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
    auto index = kestrune_types::decode<ContentIndexState>(state);
    if (!index) return deserialization_error(index.error());
    auto summary = decode_summary(summary_bytes);
    if (!summary) return deserialization_error(summary.error());
    // The summary's sequence number plays no part: the delta carries the state's own.
    contract_support::remove_listed(index->posts, std::move(summary->post_ids));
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

ContentIndexState merge(ContentIndexState current, const ContentIndexState& incoming,
                        const std::optional<kestrune_types::VerifyingKey>& publisher)
{
    // The strict rule, the one every reader applies: a header the index keeps is one that
    // readers show.
    auto signed_by_publisher = [&](const kestrune_types::PostMetadataHeader& header) {
        return publisher && publisher->verify_strict(kestrune_types::header_signable_bytes(header), header.signature);
    };
    current.posts = contract_support::union_by_post_id(
        std::move(current.posts), incoming.posts,
        [](const auto& a, const auto& b) { return a.published_at < b.published_at; }, signed_by_publisher);
    current.last_sequence_num = std::max(current.last_sequence_num, incoming.last_sequence_num);
    return current;
}

const contract_io::Operations& operations()
{
    static const contract_io::Operations contract{&validate, &update, &summarize, &delta};
    return contract;
}

}  // namespace content_index_contract

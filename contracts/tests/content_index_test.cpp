#include "contract_under_test.h"
#include "records_fixtures.h"
#include "wat.h"

#include <content_index_contract/content_index_contract.h>

#include <gtest/gtest.h>

namespace contract_tests {
namespace {

using kestrune_types::ContentIndexState;
using kestrune_types::PostMetadataHeader;
using wasm_host::testing::hex;

ContentIndexState index_of(std::vector<PostMetadataHeader> posts, uint64_t last_sequence_num = 100,
                           uint8_t publication = 0x33)
{
    ContentIndexState state;
    state.publication_id.fill(publication);
    state.posts = std::move(posts);
    state.last_sequence_num = last_sequence_num;
    return state;
}

const Bytes parameters(32, 0x33);

ContentIndexState updated(const Bytes& current, const std::vector<StateUpdate>& updates)
{
    Bytes new_state = value_of(content_index().update(parameters, current, updates));
    auto decoded = kestrune_types::decode<ContentIndexState>(new_state);
    EXPECT_TRUE(decoded) << decoded.error().chain_text();
    EXPECT_EQ(kestrune_types::encode(*decoded), new_state) << "the new state is written canonically";
    return decoded ? *decoded : ContentIndexState{};
}

std::vector<kestrune_types::PostId> ids_of(const ContentIndexState& state)
{
    std::vector<kestrune_types::PostId> ids;
    for (const auto& post : state.posts) ids.push_back(post.post_id);
    return ids;
}

TEST(ContentIndexContract, ValidatesThePostCountAgainstTheSequenceNumber)
{
    std::vector<PostMetadataHeader> three = {header(1, 10), header(2, 20), header(3, 30)};
    struct Case {
        uint64_t last_sequence_num;
        Validity::Kind expected;
    } cases[] = {
        {1, Validity::Kind::invalid},
        {2, Validity::Kind::valid},
        {UINT64_MAX, Validity::Kind::valid},
    };
    for (const Case& c : cases) {
        auto validity = value_of(
            content_index().validate(parameters, kestrune_types::encode(index_of(three, c.last_sequence_num))));
        EXPECT_EQ(validity.kind, c.expected) << c.last_sequence_num;
    }
    EXPECT_EQ(value_of(content_index().validate(parameters, kestrune_types::encode(index_of({}, 0)))).kind,
              Validity::Kind::valid);
    EXPECT_EQ(error_of(content_index().validate(parameters, {})).kind, ContractError::Kind::deserialization);
}

TEST(ContentIndexContract, MergesIntoTheUnionOrderedByPublicationTime)
{
    const Bytes current = kestrune_types::encode(index_of({header(5, 300, "kept"), header(1, 100)}, 9));
    struct Case {
        const char* what;
        ContentIndexState incoming;
        std::vector<kestrune_types::PostId> expected_ids;
        uint64_t expected_sequence;
    } cases[] = {
        {"a known id keeps its header", index_of({header(5, 1, "changed")}, 5), {post_id(1), post_id(5)}, 9},
        {"a new post sorts by time", index_of({header(9, 200)}, 12), {post_id(1), post_id(9), post_id(5)}, 12},
        {"equal times in post id order",
         index_of({header(3, 100), header(2, 100)}, 0),
         {post_id(1), post_id(2), post_id(3), post_id(5)},
         9},
    };
    for (const Case& c : cases) {
        ContentIndexState merged = updated(current, {state_update(kestrune_types::encode(c.incoming))});
        EXPECT_EQ(ids_of(merged), c.expected_ids) << c.what;
        EXPECT_EQ(merged.last_sequence_num, c.expected_sequence) << c.what;
        EXPECT_EQ(merged.posts.back().title, "kept") << c.what;
        EXPECT_EQ(merged.publication_id, index_of({}).publication_id) << c.what;
    }
}

TEST(ContentIndexContract, KeepsTheCurrentPublicationIdAndDuplicateRules)
{
    // The current list's last duplicate stays; among incoming duplicates the first wins.
    const Bytes current = kestrune_types::encode(index_of({header(1, 10, "first"), header(1, 10, "second")}));
    ContentIndexState incoming = index_of({header(2, 20, "early"), header(2, 20, "late")}, 0, 0x99);
    ContentIndexState merged = updated(current, {delta_update(kestrune_types::encode(incoming))});
    ASSERT_EQ(merged.posts.size(), 2u);
    EXPECT_EQ(merged.posts[0].title, "second");
    EXPECT_EQ(merged.posts[1].title, "early");
    EXPECT_EQ(merged.publication_id, index_of({}).publication_id);
}

TEST(ContentIndexContract, UpdatesFromNothingAndSkipsOtherKinds)
{
    const Bytes good = kestrune_types::encode(index_of({header(1, 10)}, 3));
    // An undecodable current state counts as the empty one.
    ContentIndexState from_garbage = updated(hex("ff00"), {state_update(good)});
    EXPECT_EQ(ids_of(from_garbage), std::vector{post_id(1)});
    EXPECT_EQ(from_garbage.publication_id, kestrune_types::ByteArray<32>{}) << "the empty state's id";

    // An empty list and a related update alone re-encode the current state.
    ContentIndexState unchanged = updated(good, {});
    EXPECT_EQ(kestrune_types::encode(unchanged), good);
    StateUpdate related{StateUpdate::Kind::related_state, {}, kestrune_types::encode(index_of({header(7, 70)})), {}};
    EXPECT_EQ(kestrune_types::encode(updated(good, {related})), good);

    // One undecodable state update spoils the whole list.
    auto spoiled = content_index().update(parameters, good,
                                          {state_update(good), state_update(hex("a1")), state_update(good)});
    EXPECT_EQ(error_of(spoiled).kind, ContractError::Kind::deserialization);
}

TEST(ContentIndexContract, SummarizesAndDiffs)
{
    ContentIndexState one;
    one.posts.resize(1);
    for (uint8_t i = 0; i < 16; ++i) one.posts[0].post_id[i] = i;
    EXPECT_EQ(value_of(content_index().summarize(parameters, kestrune_types::encode(one))),
              hex("82 81 90 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 00"));

    const ContentIndexState state = index_of({header(1, 10), header(2, 20), header(3, 30)}, 7);
    const Bytes state_bytes = kestrune_types::encode(state);
    Bytes full_summary = value_of(content_index().summarize(parameters, state_bytes));

    auto delta_for = [&](const Bytes& summary) {
        auto decoded = kestrune_types::decode<ContentIndexState>(
            value_of(content_index().delta(parameters, state_bytes, summary)));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : ContentIndexState{};
    };
    ContentIndexState nothing_missing = delta_for(full_summary);
    EXPECT_TRUE(nothing_missing.posts.empty());
    EXPECT_EQ(nothing_missing.publication_id, state.publication_id);
    EXPECT_EQ(nothing_missing.last_sequence_num, 7u);

    // A summary that lists post 2 (as a byte string) and a foreign id, with any number.
    Bytes partial = hex(
        "82 82 50 a0a0a0a0a0a0a0a0a0a0a0a0 00000002 90 000000000000000000000000000000 01 1b ffffffffffffffff");
    EXPECT_EQ(ids_of(delta_for(partial)), (std::vector{post_id(1), post_id(3)}));

    for (const char* bad : {"", "80", "81 80", "83 80 00 00", "82 80 61 61",
                            "82 81 8f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}) {
        EXPECT_EQ(error_of(content_index().delta(parameters, state_bytes, hex(bad))).kind,
                  ContractError::Kind::deserialization)
            << bad;
    }
    EXPECT_EQ(error_of(content_index().summarize(parameters, hex("00"))).kind, ContractError::Kind::deserialization);
}

}  // namespace
}  // namespace contract_tests

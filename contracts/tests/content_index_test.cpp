/*
 * Checks the content index contract by encoding index states, passing them to its validate,
 * update, summarize and delta calls, and comparing the decoded or raw results with expected ones.
 * The helpers build states and signed headers from one fixed publisher key, whose parameters go
 * into nearly all the calls, so a header counts as genuine only when that key signed it. Update
 * results mostly pass through a helper that also checks their encoding. The last tests measure
 * cost: one compares metered instructions for summaries of colliding ids, the other runs a very
 * large index on the compiled module.
 */
#include "colliding_ids.h"
#include "contract_under_test.h"
#include "records_fixtures.h"
#include "signer.h"
#include "wat.h"

#include <content_index_contract/content_index_contract.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>

namespace contract_tests {
namespace {

using kestrune_types::ContentIndexState;
using kestrune_types::PostMetadataHeader;
using wasm_host::testing::hex;

// Takes the posts in the order given, without sorting or removing duplicates, so a test can feed
// the contract a list that is out of order. The default publication id is the one that later
// checks get back through `index_of({}).publication_id`.
ContentIndexState index_of(std::vector<PostMetadataHeader> posts, uint64_t last_sequence_num = 100,
                           uint8_t publication = 0x33)
{
    ContentIndexState state;
    state.publication_id.fill(publication);
    state.posts = std::move(posts);
    state.last_sequence_num = last_sequence_num;
    return state;
}

// The index's publisher: its key is the parameters, and incoming headers must carry its signature.
const Signer publisher(3);
// A second key, used to make a signature that is well formed but does not belong to the index's
// publisher.
const Signer someone_else(4);
const Bytes parameters = publisher.parameters();

// Signing comes last, over the finished header. A test that changes a field of the result
// afterwards leaves the signature stale, which is how the altered header below is made.
PostMetadataHeader signed_header(uint32_t id, uint64_t published_at, std::string title = "title")
{
    return publisher.sign(header(id, published_at, std::move(title)));
}

// Runs one update under the publisher's parameters and decodes what comes back. Encoding the
// decoded state again must give the same bytes, so each test that goes through here also checks
// the encoding as well as the contents.
ContentIndexState updated(const Bytes& current, const std::vector<StateUpdate>& updates)
{
    Bytes new_state = value_of(content_index().update(parameters, current, updates));
    auto decoded = kestrune_types::decode<ContentIndexState>(new_state);
    EXPECT_TRUE(decoded) << decoded.error().chain_text();
    EXPECT_EQ(kestrune_types::encode(*decoded), new_state) << "the new state is written canonically";
    return decoded ? *decoded : ContentIndexState{};
}

// Keeps the list's order, so comparing the result with expected ids checks the sorting as well as
// the membership.
std::vector<kestrune_types::PostId> ids_of(const ContentIndexState& state)
{
    std::vector<kestrune_types::PostId> ids;
    for (const auto& post : state.posts) ids.push_back(post.post_id);
    return ids;
}

// The highest count accepted is one more than the sequence number: three posts fail with 1 and
// pass with 2. The largest 64-bit value is tried because adding one to it would wrap to 0 and make
// three posts look like too many. With number 0 an empty list is valid, but zero bytes of state
// are a decoding error, not an empty index.
TEST(ContentIndexContract, ValidatesThePostCountAgainstTheSequenceNumber)
{
    std::vector<PostMetadataHeader> three = {signed_header(1, 10), signed_header(2, 20), signed_header(3, 30)};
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

// The merged sequence number is the larger of the two: 9 against 5 stays 9, and 9 against 12
// becomes 12.
TEST(ContentIndexContract, MergesIntoTheUnionOrderedByPublicationTime)
{
    // Post 5 is listed before the older post 1, so the merge has to sort the held posts too, not
    // just place the incoming ones.
    const Bytes current = kestrune_types::encode(index_of({signed_header(5, 300, "kept"), signed_header(1, 100)}, 9));
    struct Case {
        const char* what;
        ContentIndexState incoming;
        std::vector<kestrune_types::PostId> expected_ids;
        uint64_t expected_sequence;
    } cases[] = {
        {"a known id keeps its header", index_of({signed_header(5, 1, "changed")}, 5), {post_id(1), post_id(5)}, 9},
        {"a new post sorts by time", index_of({signed_header(9, 200)}, 12), {post_id(1), post_id(9), post_id(5)}, 12},
        {"equal times in post id order",
         index_of({signed_header(3, 100), signed_header(2, 100)}, 0),
         {post_id(1), post_id(2), post_id(3), post_id(5)},
         9},
    };
    for (const Case& c : cases) {
        ContentIndexState merged = updated(current, {state_update(kestrune_types::encode(c.incoming))});
        EXPECT_EQ(ids_of(merged), c.expected_ids) << c.what;
        EXPECT_EQ(merged.last_sequence_num, c.expected_sequence) << c.what;
        // Post 5 at time 300 is the latest in each case, so it must come last. In the first case
        // the incoming copy has time 1; had it replaced the held one, post 5 would sort before
        // post 1 and carry the title "changed".
        EXPECT_EQ(merged.posts.back().title, "kept") << c.what;
        EXPECT_EQ(merged.publication_id, index_of({}).publication_id) << c.what;
    }
}

TEST(ContentIndexContract, KeepsTheCurrentPublicationIdAndDuplicateRules)
{
    // The current list's last duplicate stays; among incoming duplicates the first wins.
    const Bytes current = kestrune_types::encode(
        index_of({signed_header(1, 10, "first"), signed_header(1, 10, "second")}));
    // Both copies share id and time, so only the titles show which one survived. The incoming
    // state also names another publication, 0x99, which must not replace the current 0x33.
    ContentIndexState incoming = index_of({signed_header(2, 20, "early"), signed_header(2, 20, "late")}, 0, 0x99);
    ContentIndexState merged = updated(current, {delta_update(kestrune_types::encode(incoming))});
    ASSERT_EQ(merged.posts.size(), 2u);
    EXPECT_EQ(merged.posts[0].title, "second");
    EXPECT_EQ(merged.posts[1].title, "early");
    EXPECT_EQ(merged.publication_id, index_of({}).publication_id);
}

TEST(ContentIndexContract, UpdatesFromNothingAndSkipsOtherKinds)
{
    const Bytes good = kestrune_types::encode(index_of({signed_header(1, 10)}, 3));
    // An undecodable current state counts as the empty one.
    ContentIndexState from_garbage = updated(hex("ff00"), {state_update(good)});
    EXPECT_EQ(ids_of(from_garbage), std::vector{post_id(1)});
    // The incoming state carries the 0x33 id, but only its posts and sequence number are merged,
    // so the id of the empty starting state remains.
    EXPECT_EQ(from_garbage.publication_id, kestrune_types::ByteArray<32>{}) << "the empty state's id";

    // An empty list and a related update alone re-encode the current state.
    ContentIndexState unchanged = updated(good, {});
    EXPECT_EQ(kestrune_types::encode(unchanged), good);
    // The related state holds a validly signed post 7. If the contract took this kind of update
    // for a state of its own, the post would be added and the bytes would differ from `good`.
    StateUpdate related{
        StateUpdate::Kind::related_state, {}, kestrune_types::encode(index_of({signed_header(7, 70)})), {}};
    EXPECT_EQ(kestrune_types::encode(updated(good, {related})), good);

    // One undecodable state update spoils the whole list.
    auto spoiled = content_index().update(parameters, good,
                                          {state_update(good), state_update(hex("a1")), state_update(good)});
    // The good updates on either side of the bad one make sure that a failure in the middle gives
    // an error, not the merge of what came before it or of what could be read.
    EXPECT_EQ(error_of(spoiled).kind, ContractError::Kind::deserialization);
}

// Signatures are checked before duplicates are dropped. Among incoming duplicates the first wins,
// so if the unsigned copy of post 15 were counted first, it would shut out the signed copy behind
// it. The refused headers cause no error: the update succeeds and simply lacks them.
TEST(ContentIndexContract, AddsOnlyHeadersItsPublisherSigned)
{
    const Bytes current = kestrune_types::encode(index_of({signed_header(1, 10), signed_header(2, 20)}, 50));
    PostMetadataHeader random_signature = header(11, 30);
    // A fixed pattern instead of random data, so each run sees the same bytes: 5, 42, 79 and so
    // on, wrapping at 256.
    for (size_t i = 0; i < random_signature.signature.size(); ++i) random_signature.signature[i] = uint8_t(i * 37 + 5);
    // The key is the right one here, but the signature covers the old title, so the check has to
    // cover the header's contents and not just who signed.
    PostMetadataHeader altered = signed_header(12, 30);
    altered.title = "changed after signing";
    PostMetadataHeader zero_signature = header(13, 30);
    zero_signature.signature = {};
    struct Case {
        const char* what;
        Bytes parameters;
        std::vector<PostMetadataHeader> incoming;
        std::vector<kestrune_types::PostId> expected_ids;
    } cases[] = {
        {"signed by another key", parameters, {someone_else.sign(header(10, 30))}, {post_id(1), post_id(2)}},
        {"random signature bytes", parameters, {random_signature}, {post_id(1), post_id(2)}},
        {"changed after signing", parameters, {altered}, {post_id(1), post_id(2)}},
        {"a zero signature", parameters, {zero_signature}, {post_id(1), post_id(2)}},
        {"junk beside the publisher's post",
         parameters,
         {random_signature, signed_header(14, 40), altered},
         {post_id(1), post_id(2), post_id(14)}},
        {"a junk duplicate before the signed one",
         parameters,
         {header(15, 40), signed_header(15, 40)},
         {post_id(1), post_id(2), post_id(15)}},
        {"parameters that are no key", Bytes(31, 0x33), {signed_header(16, 40)}, {post_id(1), post_id(2)}},
        {"the publisher's post", parameters, {signed_header(17, 40)}, {post_id(1), post_id(2), post_id(17)}},
    };
    for (const Case& c : cases) {
        // The incoming state has the default sequence number 100 against the current 50, so this
        // result can differ from `current` even when its posts are all refused. That is why only
        // the ids are compared here, and the byte comparison below uses 50.
        Bytes next = value_of(content_index().update(c.parameters, current,
                                                     {state_update(kestrune_types::encode(index_of(c.incoming)))}));
        auto merged = kestrune_types::decode<ContentIndexState>(next);
        ASSERT_TRUE(merged) << c.what;
        EXPECT_EQ(ids_of(*merged), c.expected_ids) << c.what;
        // Junk alone, with no higher sequence number, leaves the state as it was, byte for byte.
        if (c.expected_ids.size() == 2) {
            EXPECT_EQ(value_of(content_index().update(
                          c.parameters, current, {state_update(kestrune_types::encode(index_of(c.incoming, 50)))})),
                      current)
                << c.what;
        }
        // The publisher's next post still goes in.
        ContentIndexState published = updated(
            next, {state_update(kestrune_types::encode(index_of({signed_header(20, 50)})))});
        // This update uses the publisher's own parameters, also after the case whose parameters
        // are no key. Post 20 at time 50 is later than the others, the latest of which is at 40,
        // so it must be last.
        EXPECT_EQ(published.posts.back().post_id, post_id(20)) << c.what;
    }
    // Headers already held are kept as they are, signed or not.
    const Bytes unsigned_held = kestrune_types::encode(index_of({header(1, 10)}));
    // The same unsigned header is both held and incoming. The held copy stays and the incoming one
    // adds no second entry.
    EXPECT_EQ(ids_of(updated(unsigned_held, {state_update(unsigned_held)})), std::vector{post_id(1)});
}

// A summary is a CBOR array of two items: the list of post ids and the last sequence number. A
// delta is a whole index state that holds only the posts the summary does not list.
TEST(ContentIndexContract, SummarizesAndDiffs)
{
    ContentIndexState one;
    one.posts.resize(1);
    for (uint8_t i = 0; i < 16; ++i) one.posts[0].post_id[i] = i;
    // Read byte by byte: 82 opens the pair, 81 a list of one id, 90 an array of 16 small integers
    // for that id, and the last 00 is the sequence number. Ids are thus written as arrays of
    // numbers, though the byte string form is accepted when read, as shown further down.
    EXPECT_EQ(value_of(content_index().summarize(parameters, kestrune_types::encode(one))),
              hex("82 81 90 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 00"));

    const ContentIndexState state = index_of({signed_header(1, 10), signed_header(2, 20), signed_header(3, 30)}, 7);
    const Bytes state_bytes = kestrune_types::encode(state);
    Bytes full_summary = value_of(content_index().summarize(parameters, state_bytes));

    auto delta_for = [&](const Bytes& summary) {
        auto decoded = kestrune_types::decode<ContentIndexState>(
            value_of(content_index().delta(parameters, state_bytes, summary)));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : ContentIndexState{};
    };
    // Even with no posts to send, the delta still carries the publication id and the sequence
    // number.
    ContentIndexState nothing_missing = delta_for(full_summary);
    EXPECT_TRUE(nothing_missing.posts.empty());
    EXPECT_EQ(nothing_missing.publication_id, state.publication_id);
    EXPECT_EQ(nothing_missing.last_sequence_num, 7u);

    // A summary that lists post 2 (as a byte string) and a foreign id, with any number.
    Bytes partial = hex(
        "82 82 50 a0a0a0a0a0a0a0a0a0a0a0a0 00000002 90 000000000000000000000000000000 01 1b ffffffffffffffff");
    // Post 2 is recognised although its id comes as a byte string. The foreign id matches nothing
    // and is ignored, and the huge sequence number, the largest 64-bit value, does not hold back
    // posts 1 and 3.
    EXPECT_EQ(ids_of(delta_for(partial)), (std::vector{post_id(1), post_id(3)}));

    // In order: no bytes at all, an empty array, one item, three items, a text where the number
    // belongs, and an id of 15 items instead of 16.
    for (const char* bad : {"", "80", "81 80", "83 80 00 00", "82 80 61 61",
                            "82 81 8f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}) {
        EXPECT_EQ(error_of(content_index().delta(parameters, state_bytes, hex(bad))).kind,
                  ContractError::Kind::deserialization)
            << bad;
    }
    EXPECT_EQ(error_of(content_index().summarize(parameters, hex("00"))).kind, ContractError::Kind::deserialization);
}

// The generator has a fixed seed, so a failing round can be repeated.
TEST(ContentIndexContract, DeltaLeavesOutExactlyTheListedPosts)
{
    // Random states (duplicate ids included) against random summaries (some of the state's
    // ids, repeated, and foreign ones), each delta compared with a search of the whole list.
    std::mt19937 random(36);
    for (int round = 0; round < 20; ++round) {
        ContentIndexState state = index_of({}, round);
        // The initialiser draws the number of posts once, from 0 to 59. With only 40 possible ids,
        // duplicates are common, and the posts are neither sorted nor signed, because the delta is
        // expected to copy them as they stand.
        for (uint32_t n = random() % 60; n > 0; --n) state.posts.push_back(header(random() % 40, random() % 9));
        std::vector<kestrune_types::PostId> listed;
        // Ids run up to 49 while the state's stop at 39, so those from 40 on are foreign.
        for (uint32_t n = random() % 50; n > 0; --n) listed.push_back(post_id(random() % 50));
        Bytes summary;
        kestrune_types::CborWriter writer(summary);
        writer.write_array_head(2);
        writer.write_array_head(listed.size());
        for (const auto& id : listed) writer.write_byte_items(id);
        writer.write_unsigned(random());

        ContentIndexState expected = state;
        // Each copy of a listed id goes, and the remaining posts keep their order and their own
        // duplicates. The byte comparison below therefore also catches a delta that sorts or
        // merges what it sends.
        std::erase_if(expected.posts, [&](const PostMetadataHeader& post) {
            return std::find(listed.begin(), listed.end(), post.post_id) != listed.end();
        });
        EXPECT_EQ(value_of(content_index().delta(parameters, kestrune_types::encode(state), summary)),
                  kestrune_types::encode(expected))
            << round;
    }
}

// A summary is whatever a peer sends. Ids chosen to collide in the set the delta builds of
// them must not make it quadratic: the instructions the meter charges grow like n log n.
TEST(ContentIndexContract, DeltaForASummaryOfCollidingIdsStaysNearLinear)
{
    const Bytes state = kestrune_types::encode(index_of({signed_header(1, 10), signed_header(2, 20)}, 7));
    // The array head announces `count + 1` ids: the colliding ones and then post 2. Post 2 comes
    // last, so a delta that stopped reading the summary early would send it by mistake.
    auto summary_of = [](uint64_t count) {
        Bytes summary;
        kestrune_types::CborWriter writer(summary);
        writer.write_array_head(2);
        writer.write_array_head(count + 1);
        for (uint64_t n = 0; n < count; ++n) writer.write_byte_items(colliding_post_id(n));
        writer.write_byte_items(post_id(2));
        writer.write_unsigned(0);
        return summary;
    };
    // Calls the compiled module directly because the charge is part of the raw call result. The
    // kind is checked too, so a call that ended in another kind of answer does not pass as a cheap
    // delta.
    auto charged_for = [&](const Bytes& summary) {
        const wasm_host::ByteView inputs[] = {parameters, state, summary};
        auto result = content_index().compiled_module().call(wasm_host::Operation::get_state_delta, inputs);
        EXPECT_TRUE(result && result->kind == wasm_host::result_kind_of(wasm_host::Operation::get_state_delta));
        return result ? double(result->instructions_charged) : 0.0;
    };
    const Bytes small = summary_of(3'000);
    const Bytes large = summary_of(12'000);
    // Checks the answer before its cost: post 2 is listed and left out, and post 1 remains.
    EXPECT_EQ(value_of(content_index().delta(parameters, state, large)),
              kestrune_types::encode(index_of({signed_header(1, 10)}, 7)));
    // Four times the ids: about 4.6 times the work at n log n, 16 times at n^2.
    EXPECT_LT(charged_for(large) / charged_for(small), 8.0);
}

// An index of 100,000 posts (about 28 MB) takes its publisher's next post, and the new state
// validates and summarizes, each call within the node's default limits, as does the delta
// for a peer that lacks the newest post. Compiled only: in the interpreter this takes minutes.
TEST(ContentIndexAtScale, HundredThousandPostsWithinTheNodesLimits)
{
    constexpr uint32_t count = 100'000;
    // The sequence number is set to `count` so that the index stays valid after one more post:
    // 100,001 posts is exactly one more than 100,000.
    ContentIndexState index = index_of({}, count);
    index.posts.reserve(count + 1);
    for (uint32_t n = 0; n < count; ++n) {
        PostMetadataHeader post = header(n, 1'700'000'000 + n, "A post title of ordinary length " + std::to_string(n));
        post.summary = "A summary of a sentence or two, as the editor asks for it.";
        // These signatures are filler. They go unchecked because the posts are already held in the
        // current state, and only the newest header needs a real one.
        for (size_t i = 0; i < post.signature.size(); ++i) post.signature[i] = uint8_t(n * 7 + i * 31);
        index.posts.push_back(std::move(post));
    }
    const Bytes current = kestrune_types::encode(index);
    // Its time is later than that of the last held post, 1,700,099,999, so it belongs at the end,
    // where `next` has it.
    const PostMetadataHeader newest = signed_header(count, 1'800'000'000);
    index.posts.push_back(newest);
    const Bytes next = kestrune_types::encode(index);
    const wasm_host::ContractModule& module = content_index().compiled_module();

    // The update carries the complete next state, not just the new post, so the contract has to
    // match 100,000 incoming duplicates against held posts before it adds one.
    auto updated = module.update_state(parameters, current,
                                       wasm_host::encode_update_list(std::vector{state_update(next)}));
    ASSERT_TRUE(updated) << updated.error().chain_text();
    const auto* answer = std::get_if<wasm_host::UpdateAnswer>(&*updated);
    ASSERT_TRUE(answer && answer->new_state);
    EXPECT_EQ(*answer->new_state, next);

    auto validity = module.validate_state(parameters, next, wasm_host::encode_related_map({}));
    ASSERT_TRUE(validity) << validity.error().chain_text();
    ASSERT_TRUE(std::holds_alternative<Validity>(*validity));
    EXPECT_EQ(std::get<Validity>(*validity).kind, Validity::Kind::valid);

    auto summary = module.summarize_state(parameters, next);
    ASSERT_TRUE(summary) << summary.error().chain_text();
    ASSERT_TRUE(std::holds_alternative<Bytes>(*summary));

    // The summary of the index before the newest post, as a peer that lacks it sends it.
    Bytes before;
    kestrune_types::CborWriter writer(before);
    writer.write_array_head(2);
    writer.write_array_head(count);
    // Stops at `count`, one short of the list's end, so the newest post at `posts[count]` is not
    // listed and must be the delta's only post.
    for (uint32_t n = 0; n < count; ++n) writer.write_byte_items(index.posts[n].post_id);
    writer.write_unsigned(count);
    auto delta = module.get_state_delta(parameters, next, before);
    ASSERT_TRUE(delta) << delta.error().chain_text();
    ASSERT_TRUE(std::holds_alternative<Bytes>(*delta));
    EXPECT_EQ(std::get<Bytes>(*delta), kestrune_types::encode(index_of({newest}, count)));
}

}  // namespace
}  // namespace contract_tests

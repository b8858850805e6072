/*
 * Exercises the post data contract's four operations through post_data(), so each call also
 * compares the interpreted, compiled and native runs. States and updates are built by payload() or
 * written out as hex, and results are compared byte for byte, which tells a contract that copies
 * stored bytes from one that encodes them again.
 */
#include "contract_under_test.h"
#include "records_fixtures.h"
#include "wat.h"

#include <gtest/gtest.h>

namespace contract_tests {
namespace {

using kestrune_types::PostPayload;
using wasm_host::testing::hex;

// Each payload carries post id 7, so two payloads differ only through their content.
Bytes payload(std::string content)
{
    PostPayload payload;
    payload.post_id = post_id(7);
    payload.content.assign(content.begin(), content.end());
    return kestrune_types::encode(payload);
}

// The payload of "Hi" with its post id and content written as byte strings.
const Bytes payload_with_byte_strings = hex(
    "a3 67 706f73745f6964 50 a0a0a0a0a0a0a0a0a0a0a0a0 00000007 67 636f6e74656e74 42 4869 6b 6174746163686d656e7473 80");

TEST(PostDataContract, ValidatesNonEmptyContent)
{
    EXPECT_EQ(value_of(post_data().validate({}, payload("body"))).kind, Validity::Kind::valid);
    EXPECT_EQ(value_of(post_data().validate({}, payload(""))).kind, Validity::Kind::invalid);
    // An empty state gets a contract error, not an invalid verdict as the decodable payload
    // without content does.
    EXPECT_EQ(error_of(post_data().validate({}, {})).kind, ContractError::Kind::deserialization);
}

TEST(PostDataContract, IsWriteOnce)
{
    // The re-encoding cases below rest on these two facts: the byte strings differ from the
    // encoder's output, yet decode to the same content "Hi".
    ASSERT_NE(payload_with_byte_strings, payload("Hi"));
    ASSERT_EQ(kestrune_types::decode<PostPayload>(payload_with_byte_strings)->content, (Bytes{'H', 'i'}));
    struct Case {
        const char* what;
        Bytes state;
        std::vector<StateUpdate> updates;
        Bytes expected;
    } cases[] = {
        {"a filled contract keeps its bytes", payload("first"), {state_update(payload("second"))}, payload("first")},
        {"even with an empty content", payload(""), {state_update(payload("second"))}, payload("")},
        {"stored bytes are not re-encoded",
         payload_with_byte_strings,
         {state_update(payload("x"))},
         payload_with_byte_strings},
        {"an open contract takes the first state, re-encoded",
         {},
         {delta_update(payload("delta")), state_update(payload_with_byte_strings), state_update(payload("later"))},
         payload("Hi")},
        {"undecodable stored bytes count as open", hex("ff"), {state_update(payload("new"))}, payload("new")},
        {"a filled contract ignores undecodable updates", payload("first"), {state_update(hex("00"))}, payload("first")},
    };
    for (const Case& c : cases) EXPECT_EQ(value_of(post_data().update({}, c.state, c.updates)), c.expected) << c.what;

    // With nothing stored, a lone delta is invalid_update, while a state that does not decode is a
    // deserialization error.
    EXPECT_EQ(error_of(post_data().update({}, {}, {delta_update(payload("d"))})).kind,
              ContractError::Kind::invalid_update);
    EXPECT_EQ(error_of(post_data().update({}, {}, {state_update(hex("a0"))})).kind,
              ContractError::Kind::deserialization);
}

TEST(PostDataContract, SummarizesPresenceAndDiffsWhole)
{
    EXPECT_EQ(value_of(post_data().summarize({}, {})), Bytes{0});
    // The summary tells presence, not validity: ff is summarized as 1 although update treats the
    // same bytes as open.
    EXPECT_EQ(value_of(post_data().summarize({}, hex("ff"))), Bytes{1});
    const Bytes state = payload("body");
    EXPECT_EQ(value_of(post_data().delta({}, state, Bytes{1})), Bytes{});
    // A byte after the leading 1 does not change the answer.
    EXPECT_EQ(value_of(post_data().delta({}, state, Bytes{1, 0})), Bytes{});
    for (const Bytes& summary : {Bytes{0}, Bytes{}, Bytes{2}}) {
        EXPECT_EQ(value_of(post_data().delta({}, state, summary)), state);
    }
}

}  // namespace
}  // namespace contract_tests

// The contract interface as every module implements it: result encodings, input delivery
// and the failure kinds, seen through the real modules.
#include "contract_under_test.h"
#include "records_fixtures.h"
#include "wat.h"

#include <gtest/gtest.h>

namespace contract_tests {
namespace {

using wasm_host::Operation;
using wasm_host::testing::hex;

// The id is fixed, so payloads from here differ only in their content, and empty content is what
// sets the second validation result below apart from the first.
Bytes payload_with_content(Bytes content)
{
    kestrune_types::PostPayload payload;
    payload.post_id = post_id(1);
    payload.content = std::move(content);
    return kestrune_types::encode(payload);
}

TEST(ContractInterface, EncodesResultsByteForByte)
{
    const Bytes empty_list = wasm_host::encode_update_list({});
    const Bytes no_related = wasm_host::encode_related_map({});
    const Bytes valid_payload = payload_with_content({'H', 'i'});
    // Two little-endian 32-bit words. The first is 0 in both validation results; the second is 0
    // for the payload with content and 1 for the empty one.
    EXPECT_EQ(post_data().run(Operation::validate_state, {}, valid_payload, no_related).data, hex("0000000000000000"));
    EXPECT_EQ(post_data().run(Operation::validate_state, {}, payload_with_content({}), no_related).data,
              hex("0000000001000000"));
    // With neither a current state nor any updates the leading index is 1, not the 0 that opens
    // the new state further down.
    EXPECT_EQ(post_data().run(Operation::update_state, {}, {}, empty_list).data, hex("0100000001000000"));

    // The profile contract's summary is its state: a 3-byte state gives 4 + 8 + 3 bytes.
    auto summary = publisher_profile().run(Operation::summarize_state, {}, Bytes{'a', 'b', 'c'});
    EXPECT_EQ(summary.kind, 3u);
    EXPECT_EQ(summary.data, hex("00000000 0300000000000000 616263"));

    // A new state of N bytes: index, present marker, length, state, no related contracts.
    const std::vector<StateUpdate> fill = {state_update(valid_payload)};
    const Bytes updates = wasm_host::encode_update_list(fill);
    auto update = post_data().run(Operation::update_state, {}, {}, updates);
    EXPECT_EQ(update.kind, 2u);
    Bytes expected = hex("00000000 01");
    // Writes the length as eight bytes, lowest first: a size of 300, or 0x012c, would give 2c 01
    // and six zeros.
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(uint64_t(valid_payload.size()) >> (8 * i)));
    expected.insert(expected.end(), valid_payload.begin(), valid_payload.end());
    expected.insert(expected.end(), 8, 0);
    EXPECT_EQ(update.data, expected);
    EXPECT_EQ(update.data.size(), 4 + 1 + 8 + valid_payload.size() + 8);
}

TEST(ContractInterface, ReadsInputsOfEverySize)
{
    EXPECT_EQ(value_of(post_data().summarize({}, {})), Bytes{0});
    // One byte below, at and above 65,532, then a size several times larger, so that an input read
    // in pieces is checked on both sides of that length.
    for (size_t size : {1u, 65531u, 65532u, 65533u, 300'000u}) {
        Bytes state(size);
        // The pattern repeats every 251 bytes, which does not divide a power of two, so a block
        // copied to the wrong place shows: byte 65,536 is 25, while byte 0 is 0.
        for (size_t i = 0; i < size; ++i) state[i] = static_cast<uint8_t>(i % 251);
        EXPECT_EQ(value_of(publisher_profile().summarize({}, state)), state) << size;
    }
}

TEST(ContractInterface, WorksOnTheShorterInputWhenTheNodeStopsEarly)
{
    const Bytes state(70'000, 0x42);
    const ByteView inputs[] = {{}, state};
    // The contract is told to expect 90,000 bytes but gets 70,000. Its summary must be exactly the
    // bytes delivered, without 20,000 bytes of padding.
    const uint32_t announced[] = {0, 90'000};
    auto raw = publisher_profile().module().call_announcing(Operation::summarize_state, inputs, announced);
    ASSERT_TRUE(raw) << raw.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*wasm_host::decode_bytes_result(raw->data)), state);
}

TEST(ContractInterface, AnswersUndecodableListsAndMapsWithKindAndDeserializationError)
{
    // `third` is the update list or the related map, depending on the operation. The expected kind
    // for an unreadable update list is 0, not the 2 that a completed update carries.
    struct Case {
        const char* what;
        Operation operation;
        Bytes third;
        uint32_t kind;
    } cases[] = {
        {"count 2 with one update", Operation::update_state, hex("0200000000000000 00000000 0000000000000000"), 0},
        {"update index 7", Operation::update_state, hex("0100000000000000 07000000"), 0},
        {"update index 6", Operation::update_state, hex("0100000000000000 06000000"), 0},
        {"state longer than the list", Operation::update_state, hex("0100000000000000 00000000 ff00000000000000"), 0},
        {"empty update list bytes", Operation::update_state, {}, 0},
        {"related map cut short", Operation::validate_state, hex("0100000000000000 0000"), 1},
        {"related map presence marker 2", Operation::validate_state,
         [] {
             // One announced entry with a full 32-byte key, so the decoder gets as far as the
             // presence marker, and 2 is the only thing wrong.
             Bytes map = hex("0100000000000000");
             map.insert(map.end(), 32, 0);
             map.push_back(2);
             return map;
         }(),
         1},
    };
    // All seven cases run on all four contracts, because the decoding of these inputs must behave
    // the same in each.
    for (const auto* contract : {&content_index(), &global_directory(), &publisher_profile(), &post_data()}) {
        for (const Case& c : cases) {
            RawResult raw = contract->run(c.operation, {}, {}, c.third);
            EXPECT_EQ(raw.kind, c.kind) << c.what;
            auto failure = wasm_host::decode_failure(raw.data);
            ASSERT_TRUE(failure) << c.what;
            EXPECT_EQ(failure->kind, ContractError::Kind::deserialization) << c.what;
            EXPECT_FALSE(failure->text.empty()) << c.what;
        }
    }
}

TEST(ContractInterface, EndsWithoutAResultWhenAnInputCannotBeReserved)
{
    const ByteView inputs[] = {{}, {}};
    // Announces 2 GiB for an input that is really empty. The module traps, so the call itself
    // fails and there is no result to decode, unlike the undecodable inputs above, which are
    // answered with an error.
    const uint32_t announced[] = {0, uint32_t(1) << 31};
    auto raw = post_data().module().call_announcing(Operation::summarize_state, inputs, announced);
    ASSERT_FALSE(raw);
    EXPECT_NE(raw.error().message().find("trapped"), std::string::npos) << raw.error().message();
}

}  // namespace
}  // namespace contract_tests

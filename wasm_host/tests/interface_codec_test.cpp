/*
 * Pins the byte layout that contract calls and their results are exchanged in, by comparing
 * encoder output and decoder answers with hand-written bytes. Numbers are little-endian: four
 * bytes for a variant index or a mode, eight for a count or a length, one for a presence marker,
 * while ids are 32 raw bytes with no length. Result data opens with index 0 for success or 1 for a
 * contract error, and the payload follows. Data that fits neither form must come back as a
 * decoding error, which is distinct from a decoded ContractError.
 */
#include <wasm_host/interface_codec.h>

#include <gtest/gtest.h>

#include "wat.h"

namespace wasm_host {
namespace {

using testing::hex;

// Repeats one byte through the whole id, so an expected id can be written as 32 copies of that
// byte and a shifted or truncated one shows up.
InstanceId id_of(uint8_t fill)
{
    InstanceId id;
    id.fill(fill);
    return id;
}

TEST(UpdateList, EncodesEveryKindWithItsFields)
{
    // The kinds used here encode as indexes 0, 2 and 4, so the numbering has gaps relative to this
    // list. Each kind writes only the fields it has: a plain state gets no empty delta after it.
    const StateUpdate updates[] = {
        {StateUpdate::Kind::state, {}, {0xAA}, {}},
        {StateUpdate::Kind::state_and_delta, {}, {0x01}, {0x02, 0x03}},
        {StateUpdate::Kind::related_delta, id_of(7), {}, {}},
    };
    Bytes expected = hex(
        "0300000000000000"              // three updates
        "00000000 0100000000000000 aa"  // state
        "02000000 0100000000000000 01 0200000000000000 0203");
    expected.push_back(4);  // related delta: index, id, empty delta
    expected.insert(expected.end(), {0, 0, 0});
    expected.insert(expected.end(), 32, 7);
    // An empty delta still takes its eight-byte length of zero.
    expected.insert(expected.end(), 8, 0);
    EXPECT_EQ(encode_update_list(updates), expected);
    // An empty list is not empty output: its count of zero is still written.
    EXPECT_EQ(encode_update_list({}), Bytes(8, 0));
}

TEST(RelatedMap, EncodesPresentAndAbsentStates)
{
    const RelatedState related[] = {{id_of(1), Bytes{0x42}}, {id_of(2), std::nullopt}};
    Bytes expected = hex("0200000000000000");
    expected.insert(expected.end(), 32, 1);
    // Marker 1 announces a state, whose length and bytes follow. The absent state further down is
    // marker 0 alone, with no length after it.
    expected.push_back(1);
    for (uint8_t b : hex("0100000000000000 42")) expected.push_back(b);
    expected.insert(expected.end(), 32, 2);
    expected.push_back(0);
    EXPECT_EQ(encode_related_map(related), expected);
}

TEST(ResultData, DecodesTheValidityAnswers)
{
    EXPECT_EQ(std::get<Validity>(*decode_validate_result(hex("0000000000000000"))).kind, Validity::Kind::valid);
    EXPECT_EQ(std::get<Validity>(*decode_validate_result(hex("0000000001000000"))).kind, Validity::Kind::invalid);

    // Success, then validity index 2, then a count of one; the 32 bytes appended next are the
    // single id asked for.
    Bytes requests = hex("00000000 02000000 0100000000000000");
    requests.insert(requests.end(), 32, 9);
    auto validity = std::get<Validity>(*decode_validate_result(requests));
    EXPECT_EQ(validity.kind, Validity::Kind::requests_related);
    EXPECT_EQ(validity.related, std::vector<InstanceId>{id_of(9)});
}

TEST(ResultData, DecodesContractErrors)
{
    // Variants 0, 2 and 5 carry a text with an eight-byte length, while 1, 3 and 4 end right after
    // their index. In the second case, length 2 and bytes 68 69 give "hi".
    struct Case {
        const char* data;
        ContractError expected;
    } cases[] = {
        {"01000000 01000000", {ContractError::Kind::invalid_update, ""}},
        {"01000000 00000000 0200000000000000 6869", {ContractError::Kind::deserialization, "hi"}},
        {"01000000 05000000 0000000000000000", {ContractError::Kind::other, ""}},
        {"01000000 02000000 0100000000000000 78", {ContractError::Kind::invalid_update_with_reason, "x"}},
        {"01000000 03000000", {ContractError::Kind::invalid_state, ""}},
        {"01000000 04000000", {ContractError::Kind::invalid_delta, ""}},
    };
    for (const Case& c : cases) {
        auto answer = decode_update_result(hex(c.data));
        ASSERT_TRUE(answer) << c.data << ": " << answer.error().chain_text();
        EXPECT_EQ(std::get<ContractError>(*answer), c.expected) << c.data;
        // decode_failure reads the same bytes without knowing which call produced them, and has to
        // agree with the typed decoder.
        EXPECT_EQ(decode_failure(hex(c.data)), c.expected) << c.data;
    }
    EXPECT_EQ(describe({ContractError::Kind::deserialization, "missing field `x`"}),
              "deserialization error: missing field `x`");
}

TEST(ResultData, DecodesByteStringAndUpdateAnswers)
{
    // A summary of 3 bytes: 4 + 8 + 3 bytes of result data.
    EXPECT_EQ(std::get<Bytes>(*decode_bytes_result(hex("00000000 0300000000000000 010203"))), (Bytes{1, 2, 3}));

    // A new state of N bytes: 4 + 1 + 8 + N + 8.
    auto update = std::get<UpdateAnswer>(
        *decode_update_result(hex("00000000 01 0200000000000000 abcd 0000000000000000")));
    EXPECT_EQ(update.new_state, (Bytes{0xAB, 0xCD}));
    EXPECT_TRUE(update.related.empty());

    // Marker 0 means no new state, so the count of related requests follows at once. Each request
    // is an id and a four-byte mode, here 1.
    Bytes with_related = hex("00000000 00 0100000000000000");
    with_related.insert(with_related.end(), 32, 3);
    for (uint8_t b : hex("01000000")) with_related.push_back(b);
    update = std::get<UpdateAnswer>(*decode_update_result(with_related));
    EXPECT_FALSE(update.new_state);
    EXPECT_EQ(update.related, (std::vector<RelatedRequest>{{id_of(3), 1}}));
}

// A related-contracts request of `mode` for a contract of 32 bytes of 3.
Bytes update_result_requesting(uint32_t mode)
{
    Bytes data = hex("00000000 00 0100000000000000");
    data.insert(data.end(), 32, 3);
    // Appends the mode lowest byte first, so 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(mode >> (8 * i)));
    return data;
}

TEST(ResultData, RelatedModesAboveOneAreRefused)
{
    // 0 and 1 are the only modes accepted. The largest value guards against a signed comparison,
    // where it would be -1 and pass a check for at most 1.
    const struct {
        uint32_t mode;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {2, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        auto answer = decode_update_result(update_result_requesting(c.mode));
        EXPECT_EQ(bool(answer), c.accepted) << c.mode;
        if (answer) {
            EXPECT_EQ(std::get<UpdateAnswer>(*answer).related, (std::vector<RelatedRequest>{{id_of(3), c.mode}}));
        }
    }
}

TEST(ResultData, BytesAfterACompleteResultAreIgnored)
{
    const Bytes trailing = hex("ffff00");
    // Takes the data by value, so the extra bytes go onto a copy.
    auto with_trailing = [&](Bytes data) {
        data.insert(data.end(), trailing.begin(), trailing.end());
        return data;
    };
    auto validity = decode_validate_result(with_trailing(hex("0000000000000000")));
    ASSERT_TRUE(validity) << validity.error().chain_text();
    EXPECT_EQ(std::get<Validity>(*validity).kind, Validity::Kind::valid);

    auto update = decode_update_result(with_trailing(hex("00000000 01 0100000000000000 ab 0000000000000000")));
    ASSERT_TRUE(update) << update.error().chain_text();
    EXPECT_EQ(std::get<UpdateAnswer>(*update).new_state, (Bytes{0xAB}));

    auto summary = decode_bytes_result(with_trailing(hex("00000000 0100000000000000 07")));
    ASSERT_TRUE(summary) << summary.error().chain_text();
    EXPECT_EQ(std::get<Bytes>(*summary), (Bytes{7}));

    const ContractError invalid_update{ContractError::Kind::invalid_update, ""};
    // This variant has no text, so the decoder must stop at its index and not take the three extra
    // bytes for the start of a length.
    auto failure = decode_update_result(with_trailing(hex("01000000 01000000")));
    ASSERT_TRUE(failure) << failure.error().chain_text();
    EXPECT_EQ(std::get<ContractError>(*failure), invalid_update);
    EXPECT_EQ(decode_failure(with_trailing(hex("01000000 01000000"))), invalid_update);
}

TEST(ResultData, RefusesDataThatDoesNotDecode)
{
    const char* bad_update_results[] = {
        "",                                       // nothing at all
        "000000",                                 // short index
        "02000000",                               // neither success nor failure
        "00000000 02",                            // presence marker of 2
        "00000000 01 0500000000000000 ab",        // state shorter than its length
        "00000000 00 0100000000000000 01",        // related request cut short
        "01000000 06000000",                      // unknown error variant
        "01000000 00000000 0100000000000000 ff",  // error text that is not UTF-8
        "00000000 00 ffffffffffffffff",           // a count far beyond the data
    };
    for (const char* data : bad_update_results) {
        auto answer = decode_update_result(hex(data));
        EXPECT_FALSE(answer) << data;
        if (!answer) {
            // Looks for the phrase anywhere in the message, leaving the rest of the wording free
            // to vary by case.
            EXPECT_NE(answer.error().message().find("malformed result data"), std::string::npos);
        }
    }
    EXPECT_FALSE(decode_validate_result(hex("00000000 03000000")));
    // A length of 2^64 - 1 has to be compared with the bytes that remain; adding it to an offset
    // would wrap round and could seem to fit.
    EXPECT_FALSE(decode_bytes_result(hex("00000000 ffffffffffffffff")));
    // Index 0 marks success, so there is no contract error to return even though the data is well
    // formed.
    EXPECT_FALSE(decode_failure(hex("0000000000000000")));
}

}  // namespace
}  // namespace wasm_host

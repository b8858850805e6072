/*
 * Pins the byte layout that the codec writes and reads for requests, answers and update data.
 * Expected messages are spelled in hex and joined with a shared sample key, so layout cases are
 * compared with fixed bytes and not just with the codec's own output. Valid cases go both ways:
 * the value must encode to the bytes, and the bytes must decode to an equal value. Other tests
 * feed cut or invalid messages and expect decoding to fail. Integers are little-endian, variant
 * tags take 4 bytes, lengths and list counts 8, flags and optional markers one.
 */
#include <freenet_api/codec.h>

#include <gtest/gtest.h>

#include <string>

namespace freenet_api {
namespace {

// Test bytes written as hex with spaces for readability.
Bytes hex(std::string_view text)
{
    Bytes out;
    // Holds the first digit of a pair until the second arrives; -1 means none is pending. Digits
    // must come in pairs, because a byte is written only on the second one.
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        // Letters must be lowercase, since anything above '9' is counted from 'a'. "a1" gives 10
        // and 1, which become 10 * 16 + 1 = 161.
        const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

// Takes the left side by value, so the named constants below stay unchanged when a chain of pieces
// starts with one of them.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the array with no length in front, which is how ids and hashes stand in a message. Byte
// strings, in contrast, carry an 8-byte length.
template <std::size_t N>
Bytes raw(const std::array<std::uint8_t, N>& value)
{
    return Bytes(value.begin(), value.end());
}

InstanceId filled(std::uint8_t byte)
{
    InstanceId id;
    id.fill(byte);
    return id;
}

// The two halves differ, so writing them in the wrong order fails the layout cases. This must stay
// above sample_key_bytes, which reads it during initialization in order of definition.
const ContractKey sample_key{filled(0xaa), filled(0xbb)};
// On the wire a key is the instance id followed directly by the code hash, 64 bytes without tag or
// length.
const Bytes sample_key_bytes = raw(sample_key.instance_id) + raw(sample_key.code_hash);

struct RequestCase {
    const char* name;
    ClientRequest request;
    Bytes encoded;
};

// The first 4 bytes choose the kind of request, and in a contract request the next 4 choose the
// operation: `01000000 02000000` is a get, `01000000 03000000` a subscribe.
TEST(Codec, RequestsEncodeToTheNodesLayoutAndBack)
{
    // Encodes as the code with its length, the code hash, the second byte string with its length
    // and then the whole key, so the code hash appears twice in a put message.
    const ContractContainer container{hex("0061736d"), sample_key.code_hash, hex("0102"), sample_key};
    // An absent optional is the single byte 00, a present one is 01 followed by the value. The
    // summary `ff` therefore takes 10 bytes: the marker, the length 1 in 8 bytes, and ff.
    const RequestCase cases[] = {
        {"node diagnostics", node_diagnostics_request(), hex("04000000 02000000 01 01 00 0000000000000000 00 00 00")},
        {"get", contract_request(GetRequest{sample_key.instance_id}),
         hex("01000000 02000000") + raw(sample_key.instance_id) + hex("00 00 00")},
        {"get with code and subscription",
         contract_request(GetRequest{.key = sample_key.instance_id, .return_contract_code = true, .subscribe = true}),
         hex("01000000 02000000") + raw(sample_key.instance_id) + hex("01 01 00")},
        {"subscribe without summary", contract_request(SubscribeRequest{sample_key.instance_id, std::nullopt}),
         hex("01000000 03000000") + raw(sample_key.instance_id) + hex("00")},
        {"subscribe with summary", contract_request(SubscribeRequest{sample_key.instance_id, hex("ff")}),
         hex("01000000 03000000") + raw(sample_key.instance_id) + hex("01 0100000000000000 ff")},
        {"update with a full state", contract_request(UpdateRequest{sample_key, FullStateUpdate{hex("a1a2")}}),
         hex("01000000 01000000") + sample_key_bytes + hex("00000000 0200000000000000 a1a2")},
        {"update with a related delta",
         contract_request(UpdateRequest{sample_key, RelatedDeltaUpdate{filled(0x11), hex("07")}}),
         hex("01000000 01000000") + sample_key_bytes + hex("04000000") + raw(filled(0x11)) +
             hex("0100000000000000 07")},
        {"put with no related contracts", contract_request(PutRequest{.contract = container, .state = hex("c0")}),
         hex("01000000 00000000 00000000 00000000 0400000000000000 0061736d") + raw(sample_key.code_hash) +
             hex("0200000000000000 0102") + sample_key_bytes + hex("0100000000000000 c0 0000000000000000 00 00")},
        {"put with a related contract",
         contract_request(
             PutRequest{.contract = container, .related_contracts = {{filled(0x22), std::nullopt}}, .subscribe = true}),
         hex("01000000 00000000 00000000 00000000 0400000000000000 0061736d") + raw(sample_key.code_hash) +
             hex("0200000000000000 0102") + sample_key_bytes + hex("0000000000000000 0100000000000000") +
             raw(filled(0x22)) + hex("00 01 00")},
        {"stream chunk", ClientRequest{StreamChunk{7, 1, 3, hex("beef")}},
         hex("06000000 07000000 01000000 03000000 0200000000000000 beef")},
        {"disconnect with cause", ClientRequest{DisconnectRequest{"bye"}}, hex("02000000 01 0300000000000000 627965")},
        {"close", ClientRequest{CloseRequest{}}, hex("05000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_request(c.request), c.encoded);
        auto decoded = decode_request(c.encoded);
        // Ends the test on failure, because the next line dereferences the result. The text after
        // << is evaluated only when the check fails, so error() is not called on a success.
        ASSERT_TRUE(decoded) << decoded.error().chain_text();
        EXPECT_EQ(*decoded, c.request);
    }
    // Two 4-byte tags, 3 single bytes, one 8-byte zero and 3 more single bytes make 22.
    EXPECT_EQ(encode_request(node_diagnostics_request()).size(), 22u);
}

struct AnswerCase {
    const char* name;
    HostResult answer;
    Bytes encoded;
};

// The first 4 bytes separate a response (0) from a failure (1). In a response the next tag chooses
// the kind, and a contract answer adds a third: `00000000 00000000 03000000` leads an update
// response. In a failure the second tag is the error kind, such as 4 for node_unavailable.
TEST(Codec, AnswersEncodeToTheNodesLayoutAndBack)
{
    // The stream header holds its total size in 8 bytes: 600000 is 0x0927c0 and appears as
    // `c027090000000000`. A content tag follows, then the key and a flag.
    const AnswerCase cases[] = {
        {"put response", contract_answer(PutResponse{sample_key}),
         hex("00000000 00000000 01000000") + sample_key_bytes},
        {"get response", contract_answer(GetResponse{sample_key, std::nullopt, hex("5151")}),
         hex("00000000 00000000 00000000") + sample_key_bytes + hex("00 0200000000000000 5151")},
        {"update notification", contract_answer(UpdateNotification{sample_key, FullStateUpdate{hex("01")}}),
         hex("00000000 00000000 02000000") + sample_key_bytes + hex("00000000 0100000000000000 01")},
        {"update response", contract_answer(UpdateResponse{sample_key, hex("9999")}),
         hex("00000000 00000000 03000000") + sample_key_bytes + hex("0200000000000000 9999")},
        {"subscribe response", contract_answer(SubscribeResponse{sample_key, true}),
         hex("00000000 00000000 04000000") + sample_key_bytes + hex("01")},
        {"not found", contract_answer(NotFound{sample_key.instance_id}),
         hex("00000000 00000000 05000000") + raw(sample_key.instance_id)},
        {"ok", HostResponse{OkResponse{}}, hex("00000000 03000000")},
        {"stream chunk", HostResponse{StreamChunk{2, 0, 1, hex("ab")}},
         hex("00000000 04000000 02000000 00000000 01000000 0100000000000000 ab")},
        {"stream header for a contract",
         HostResponse{StreamHeader{3, 600000, StreamHeader::ContractContent{sample_key, false}}},
         hex("00000000 05000000 03000000 c027090000000000 00000000") + sample_key_bytes + hex("00")},
        {"diagnostics",
         HostResponse{NodeDiagnosticsResponse{
             NodeInfo{"p1", false, std::nullopt, std::nullopt, 5}, NetworkInfo{{{"p2", "a"}}, 1}, {}, {}, {}, {}}},
         hex("00000000 02000000 02000000 01 0200000000000000 7031 00 00 00 0500000000000000"
             " 01 0100000000000000 0200000000000000 7032 0100000000000000 61 0100000000000000"
             " 0000000000000000 0000000000000000 00 0000000000000000")},
        {"failure: node not available", ErrorKind::with_tag(ErrorKind::Tag::node_unavailable),
         hex("01000000 04000000")},
        {"failure: unhandled", ErrorKind::with_cause(ErrorKind::Tag::unhandled, "x"),
         hex("01000000 06000000 0100000000000000 78")},
        {"failure: unknown client", ErrorKind::unknown_client_id(9), hex("01000000 07000000 0900000000000000")},
        {"failure: contract get error",
         ErrorKind::from_request_error(ContractErrorWithCause{ContractErrorWithCause::Operation::get, sample_key, "no"}),
         hex("01000000 08000000 00000000 00000000") + sample_key_bytes + hex("0200000000000000 6e6f")},
        {"failure: missing contract",
         ErrorKind::from_request_error(
             ContractErrorWithId{ContractErrorWithId::Reason::missing_contract, sample_key.instance_id}),
         hex("01000000 08000000 00000000 06000000") + raw(sample_key.instance_id)},
        {"failure: request timeout", ErrorKind::from_request_error(TimeoutError{}), hex("01000000 08000000 03000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_answer(c.answer), c.encoded);
        auto decoded = decode_answer(c.encoded);
        ASSERT_TRUE(decoded) << decoded.error().chain_text();
        EXPECT_EQ(*decoded, c.answer);
    }
}

// A diagnostics answer without node and network information; `fields` are the bytes of its
// four later fields.
Bytes diagnostics_answer(const Bytes& fields) { return hex("00000000 02000000 02000000 00 00") + fields; }

// An empty list is a zero count in 8 bytes, while absent metrics are one marker byte. The four
// pieces must be joined in the order defined here, since the message carries no field names.
const Bytes no_subscriptions = hex("0000000000000000");
const Bytes no_contract_states = hex("0000000000000000");
const Bytes no_metrics = hex("00");
const Bytes no_detailed_peers = hex("0000000000000000");

// Starts from a default response and lets the callable set just the field under test. `fill` has
// to take the response by reference, or its changes would be lost.
NodeDiagnosticsResponse diagnostics_with(auto fill)
{
    NodeDiagnosticsResponse response;
    fill(response);
    return response;
}

TEST(Codec, DiagnosticsFieldsEncodeToTheNodesLayoutAndBack)
{
    // An entry is the id followed by an 8-byte number, so 7 becomes `0700000000000000`.
    const Bytes subscription_aa = raw(filled(0xaa)) + hex("0700000000000000");
    const Bytes subscription_11 = raw(filled(0x11)) + hex("0900000000000000");
    // "ab": one subscriber, no peer ids, 42 bytes; "cd": none, peer id "p", 0 bytes.
    const Bytes state_ab = hex("0200000000000000 6162 01000000 0000000000000000 2a00000000000000");
    const Bytes state_cd = hex("0200000000000000 6364 00000000 0100000000000000 0100000000000000 70 0000000000000000");
    // Two texts, each with its own length, id before address: "p", then the 3 characters of "a:1".
    const Bytes peer_p = hex("0100000000000000 70 0300000000000000 613a31");
    const Bytes peer_q = hex("0100000000000000 71 0300000000000000 623a32");
    const ContractStateInfo info_ab{1, {}, 42};
    const ContractStateInfo info_cd{0, {"p"}, 0};

    const struct {
        const char* name;
        NodeDiagnosticsResponse response;
        Bytes fields;
    } cases[] = {
        {"all empty", {}, no_subscriptions + no_contract_states + no_metrics + no_detailed_peers},
        {"one subscription", diagnostics_with([](auto& r) {
             r.subscriptions = {{filled(0xaa), 7}};
         }),
         hex("0100000000000000") + subscription_aa + no_contract_states + no_metrics + no_detailed_peers},
        {"several subscriptions", diagnostics_with([](auto& r) {
             // The larger id comes first, and both directions must keep that order; sorting the
             // entries by id would fail this case.
             r.subscriptions = {{filled(0xaa), 7}, {filled(0x11), 9}};
         }),
         hex("0200000000000000") + subscription_aa + subscription_11 + no_contract_states + no_metrics +
             no_detailed_peers},
        {"one contract state", diagnostics_with([&](auto& r) {
             // Capturing info_ab by reference works because diagnostics_with calls the lambda
             // before it returns.
             r.contract_states = {{"ab", info_ab}};
         }),
         no_subscriptions + hex("0100000000000000") + state_ab + no_metrics + no_detailed_peers},
        {"several contract states", diagnostics_with([&](auto& r) {
             r.contract_states = {{"ab", info_ab}, {"cd", info_cd}};
         }),
         no_subscriptions + hex("0200000000000000") + state_ab + state_cd + no_metrics + no_detailed_peers},
        {"system metrics", diagnostics_with([](auto& r) {
             r.system_metrics = SystemMetrics{3, 5};
         }),
         no_subscriptions + no_contract_states + hex("01 03000000 05000000") + no_detailed_peers},
        {"one detailed peer", diagnostics_with([](auto& r) {
             r.connected_peers_detailed = {{"p", "a:1"}};
         }),
         no_subscriptions + no_contract_states + no_metrics + hex("0100000000000000") + peer_p},
        {"several detailed peers", diagnostics_with([](auto& r) {
             r.connected_peers_detailed = {{"p", "a:1"}, {"q", "b:2"}};
         }),
         no_subscriptions + no_contract_states + no_metrics + hex("0200000000000000") + peer_p + peer_q},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostResult answer{HostResponse{c.response}};
        EXPECT_EQ(encode_answer(answer), diagnostics_answer(c.fields));
        auto decoded = decode_answer(diagnostics_answer(c.fields));
        ASSERT_TRUE(decoded) << decoded.error().chain_text();
        EXPECT_EQ(*decoded, answer);
    }
}

// What a node that hosts contracts answers to the query the service sends: node and network
// information, then every hosted contract.
TEST(Codec, ADiagnosticsAnswerListingHostedContractsDecodes)
{
    // Adjacent literals join into one string and hex() skips the spaces, so the message can be
    // broken at field borders.
    const Bytes message = hex(
        "00000000 02000000 02000000"
        " 01 0200000000000000 7031 00 00 00 0500000000000000"  // node_info
        " 01 0000000000000000 0000000000000000"                // network_info
        " 0000000000000000"                                    // subscriptions
        " 0200000000000000"                                    // contract_states
        " 0200000000000000 6162 01000000 0000000000000000 2c01000000000000"
        " 0200000000000000 6364 00000000 0000000000000000 0800000000000000"
        " 00 0000000000000000");
    auto decoded = decode_answer(message);
    ASSERT_TRUE(decoded) << decoded.error().chain_text();
    // std::get throws if the answer holds another alternative, which fails the test. The reference
    // points into `decoded`, so that must stay alive while it is used.
    const auto& diagnostics = std::get<NodeDiagnosticsResponse>(std::get<HostResponse>(*decoded));
    ASSERT_TRUE(diagnostics.node_info);
    EXPECT_EQ(diagnostics.node_info->peer_id, "p1");
    ASSERT_TRUE(diagnostics.network_info);
    EXPECT_EQ(diagnostics.network_info->active_connections, 0u);
    // 300 is 0x012c, sent as `2c01000000000000`. Reading just the first byte would give 44.
    EXPECT_EQ(diagnostics.contract_states,
              (std::vector<std::pair<std::string, ContractStateInfo>>{{"ab", {1, {}, 300}}, {"cd", {0, {}, 8}}}));
}

// The error must contain the name of the broken field. The search is for a substring, so a case
// expecting `contract_states` would also accept `contract_states key`; the cases with longer names
// pin the inner part.
TEST(Codec, ADiagnosticsAnswerThatDoesNotDecodeNamesItsField)
{
    // Completes the message behind the key that is not UTF-8, so that running out of bytes cannot
    // be what makes that case fail.
    const Bytes rest_after_states = no_metrics + no_detailed_peers;
    // In the subscriber case the peer id claims 0x20 = 32 bytes but 14 follow. The last case
    // counts two peers and holds one, so the list must fail and not come back shorter.
    const struct {
        const char* name;
        Bytes fields;
        const char* field;
    } cases[] = {
        {"subscription cut short", hex("0100000000000000") + raw(filled(0xaa)) + hex("07000000"), "subscriptions"},
        {"second subscription cut short",
         hex("0200000000000000") + raw(filled(0xaa)) + hex("0700000000000000") + raw(filled(0x11)) + hex("09"),
         "subscriptions"},
        {"contract state cut short", no_subscriptions + hex("0100000000000000 0200000000000000 6162 01000000"),
         "contract_states"},
        {"contract state key not UTF-8",
         no_subscriptions + hex("0100000000000000 0100000000000000 ff 01000000 0000000000000000 2a00000000000000") +
             rest_after_states,
         "contract_states key"},
        {"subscriber peer id cut short",
         no_subscriptions + hex("0100000000000000 0100000000000000 61 01000000 0100000000000000 2000000000000000 70") +
             hex("0000000000000000 0000000000"),
         "contract_states subscriber_peer_ids"},
        {"system metrics cut short", no_subscriptions + no_contract_states + hex("01 03000000 0500"), "system_metrics"},
        {"system metrics marker of 2", no_subscriptions + no_contract_states + hex("02"), "system_metrics"},
        {"detailed peer cut short",
         no_subscriptions + no_contract_states + no_metrics +
             hex("0100000000000000 0100000000000000 70 0500000000000000 61"),
         "connected_peers_detailed address"},
        {"detailed peers count beyond the message",
         no_subscriptions + no_contract_states + no_metrics + hex("0200000000000000") +
             hex("0100000000000000 70 0300000000000000 613a31"),
         "connected_peers_detailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_answer(diagnostics_answer(c.fields));
        // error() is read below, so a message that decodes has to end the test here.
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().message().find(c.field), std::string::npos) << decoded.error().message();
    }
}

// A decoder that insisted on consuming the whole message would reject the four extra bytes.
TEST(Codec, BytesAfterACompleteAnswerAreIgnored)
{
    auto decoded = decode_answer(encode_answer(HostResponse{OkResponse{}}) + hex("ffffffff"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, HostResult{HostResponse{OkResponse{}}});
}

TEST(Codec, MalformedMessagesDoNotDecode)
{
    // A get needs three flag bytes after this prefix; the cases add either an invalid first flag
    // or just two flags.
    const Bytes get_prefix = hex("01000000 02000000") + raw(sample_key.instance_id);
    // Flags and optional markers take 0 or 1, so 2 is refused and not read as true. Delegate tags
    // are refused too. A length of 0xff = 255 with nothing behind it must fail and not yield an
    // empty string.
    const struct {
        const char* name;
        Bytes message;
        bool is_request;
    } cases[] = {
        {"flag byte of 2", get_prefix + hex("02 00 00"), true},
        {"optional marker of 2", hex("01000000 03000000") + raw(sample_key.instance_id) + hex("02"), true},
        {"request cut short", get_prefix + hex("00 00"), true},
        {"delegate operation", hex("00000000"), true},
        {"unknown request tag", hex("07000000"), true},
        {"unknown answer tag", hex("02000000"), false},
        {"unknown host response", hex("00000000 06000000"), false},
        {"delegate response", hex("00000000 01000000"), false},
        {"unknown error kind", hex("01000000 0e000000"), false},
        {"byte string longer than the message",
         hex("00000000 00000000 03000000") + sample_key_bytes + hex("ff00000000000000"), false},
        {"text that is not UTF-8", hex("01000000 01000000 0100000000000000 ff"), false},
        {"diagnostics with a subscription cut short", hex("00000000 02000000 02000000 00 00 0100000000000000"), false},
        {"empty message", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and answers have separate decoders whose tags overlap: `02000000` starts a
        // disconnect request but is an unknown answer.
        if (c.is_request) {
            EXPECT_FALSE(decode_request(c.message));
        } else {
            EXPECT_FALSE(decode_answer(c.message));
        }
    }
}

TEST(Codec, UpdateDataOfEveryKindRoundTrips)
{
    const UpdateData cases[] = {
        FullStateUpdate{hex("01")},
        DeltaUpdate{hex("02")},
        StateAndDeltaUpdate{hex("03"), hex("04")},
        RelatedStateUpdate{filled(1), hex("05")},
        RelatedDeltaUpdate{filled(2), hex("06")},
        RelatedStateAndDeltaUpdate{filled(3), hex("07"), hex("08")},
    };
    for (const auto& data : cases) {
        const Bytes encoded = encode_update_data(data);
        // The first byte is the low byte of the 4-byte tag. It has to equal the alternative's
        // index, so the order of alternatives in UpdateData and the wire tags must stay in step.
        EXPECT_EQ(encoded[0], data.index());
        auto decoded = decode_update_data(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, data);
    }
    // The six kinds above use tags 0 to 5, so 6 is the first value without a kind.
    EXPECT_FALSE(decode_update_data(hex("06000000")));
}

}  // namespace
}  // namespace freenet_api

/*
 * Fixes the exact wording of error kinds and request errors, and the prefix that render_failure
 * puts before it. One table pairs ErrorKind values with their text, and a single loop runs both
 * functions over it. Whole strings are compared, so even a changed space or comma fails the test.
 */
#include <freenet_api/error_text.h>

#include <gtest/gtest.h>

namespace freenet_api {
namespace {

TEST(ErrorText, EveryKindReadsAsTheNodeWritesIt)
{
    InstanceId zeros{};
    const ContractKey key{zeros, zeros};
    // Text form of the instance id above. The contract cases contain it whether they were built
    // from a key or from a bare instance id.
    const std::string id = "11111111111111111111111111111111";
    using Tag = ErrorKind::Tag;
    using Op = ContractErrorWithCause::Operation;
    using Reason = ContractErrorWithId::Reason;
    // Close relatives differ in wording: the disconnect tag reads "client disconnected",
    // DisconnectError reads "client disconnect". The timeout tag and TimeoutError read the same,
    // so their text does not tell them apart.
    const std::pair<ErrorKind, std::string> cases[] = {
        {ErrorKind::with_tag(Tag::channel_closed), "comm channel between client/host closed"},
        {ErrorKind::with_cause(Tag::deserialization, "bad"), "error while deserializing: bad"},
        {ErrorKind::with_tag(Tag::disconnect), "client disconnected"},
        {ErrorKind::unpacking_state_of(key), "failed while trying to unpack state for " + id},
        {ErrorKind::with_tag(Tag::node_unavailable), "node not available"},
        {ErrorKind::with_tag(Tag::transport_protocol_disconnect),
         "lost the connection with the protocol handling connections"},
        {ErrorKind::with_cause(Tag::unhandled, "boom"), "unhandled error: boom"},
        {ErrorKind::unknown_client_id(42), "unknown client id: 42"},
        {ErrorKind::with_cause(Tag::operation_error, "x"), "error while executing operation in the network: x"},
        {ErrorKind::with_tag(Tag::timeout), "operation timed out"},
        {ErrorKind::with_tag(Tag::shutdown), "peer should shutdown"},
        {ErrorKind::with_tag(Tag::empty_ring), "no ring connections found"},
        {ErrorKind::with_tag(Tag::peer_not_joined), "peer has not joined the network yet"},
        {ErrorKind::from_request_error(ContractErrorWithCause{Op::get, key, "gone"}),
         "failed to get contract " + id + ", reason: gone"},
        {ErrorKind::from_request_error(ContractErrorWithCause{Op::put, key, "invalid state"}),
         "put error for contract " + id + ", reason: invalid state"},
        {ErrorKind::from_request_error(ContractErrorWithCause{Op::update, key, "c"}),
         "update error for contract " + id + ", reason: c"},
        {ErrorKind::from_request_error(ContractErrorWithCause{Op::subscribe, key, "c"}),
         "failed to subscribe for contract " + id + ", reason: c"},
        {ErrorKind::from_request_error(ContractErrorWithId{Reason::missing_contract, zeros}),
         "missing contract: " + id},
        {ErrorKind::from_request_error(ContractErrorWithId{Reason::missing_related, zeros}),
         "missing related contract: " + id},
        {ErrorKind::from_request_error(ContractErrorWithId{Reason::stack_overflow, zeros}),
         "dependency contract stack overflow : " + id},
        {ErrorKind::from_request_error(DisconnectError{}), "client disconnect"},
        {ErrorKind::from_request_error(TimeoutError{}), "operation timed out"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(error_kind_text(kind), text);
        // Client 42 thus gives "client error: unknown client id: 42". The link tests match against
        // this longer form.
        EXPECT_EQ(render_failure(kind), "client error: " + text);
    }
}

}  // namespace
}  // namespace freenet_api

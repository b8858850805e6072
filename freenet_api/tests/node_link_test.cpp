/*
 * Drives a NodeLink against a ScriptedNode whose connections send answers, pings or raw bytes and
 * close on command. A test connects through the fixture, acts on the node's side of the connection
 * and reads results with receive(). Failures also come out of receive(), as ErrorKind values, and
 * the tests separate those that leave the link running from those that end it. What the node
 * should observe is polled with wait_until, since it may lag behind the client.
 */
#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <freenet_api/node_link.h>

#include "run_sync.h"
#include "scripted_node.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace freenet_api {
namespace {

namespace asio = boost::asio;
using testing::BackgroundIo;
using testing::run_sync;
using testing::ScriptedConnection;
using testing::ScriptedNode;

const ContractKey link_key{{7}, {8}};

class NodeLinkTest : public ::testing::Test {
protected:
    // Returns once the node has counted a connection, because tests go on to ask for it by index.
    // EXPECT is used since ASSERT needs a function returning void.
    std::unique_ptr<NodeLink> connect()
    {
        auto link = run_sync(io, NodeLink::connect(io.executor(), node.url()));
        EXPECT_TRUE(link) << link.error().chain_text();
        EXPECT_TRUE(ScriptedNode::wait_until([&] { return node.connections() > 0; }));
        return std::move(link).value();
    }

    HostResult receive(NodeLink& link) { return run_sync(io, link.receive()); }

    std::string failure_text(const HostResult& answer)
    {
        const auto* error = std::get_if<ErrorKind>(&answer);
        // An answer that is no failure becomes a parenthesised description, so a mismatch shows
        // what arrived.
        return error ? render_failure(*error) : "(not a failure: " + describe(answer) + ")";
    }

    // Members are destroyed in reverse order, io before node. Links are locals of the test bodies
    // and go before both.
    ScriptedNode node;
    BackgroundIo io;
};

TEST_F(NodeLinkTest, ExchangesRequestsAndAnswersInOrder)
{
    // Answers one request twice, so the order of delivery can be checked. The get carries just an
    // instance id, hence the empty code hash.
    node.set_responder([](ScriptedConnection& connection, const ClientRequest& request) {
        const auto& get = std::get<GetRequest>(std::get<ContractRequest>(request.body));
        connection.send(contract_answer(NotFound{get.key}));
        connection.send(contract_answer(GetResponse{ContractKey{get.key, {}}, std::nullopt, {1, 2}}));
    });
    auto link = connect();
    ASSERT_TRUE(run_sync(io, link->send(contract_request(GetRequest{link_key.instance_id}))));
    EXPECT_EQ(receive(*link), contract_answer(NotFound{link_key.instance_id}));
    EXPECT_EQ(receive(*link),
              contract_answer(GetResponse{ContractKey{link_key.instance_id, {}}, std::nullopt, {1, 2}}));
}

TEST_F(NodeLinkTest, AnswersEveryPingWithItsPayloadAndDeliversNothingForIt)
{
    auto link = connect();
    auto connection = node.connection(0);
    connection->send_ping("are you there");
    connection->send_ping("");
    // Sent after both pings: a ping delivered as an answer would come out of receive() before this
    // one.
    connection->send(HostResponse{OkResponse{}});
    EXPECT_EQ(receive(*link), HostResult{HostResponse{OkResponse{}}});
    ASSERT_TRUE(ScriptedNode::wait_until([&] { return connection->pongs().size() == 2; }));
    EXPECT_EQ(connection->pongs(), (std::vector<std::string>{"are you there", ""}));
}

TEST_F(NodeLinkTest, SendsLongRequestsAsChunksThatTheNodeReassembles)
{
    auto link = connect();
    // Encoding adds 84 bytes: two 4-byte tags, 64 for the key, 4 for the update kind and 8 for the
    // length. The request is 524289 bytes, one more than two chunks of 262144, so it takes three
    // messages.
    const ClientRequest request = contract_request(UpdateRequest{link_key, FullStateUpdate{Bytes(524289 - 84, 3)}});
    ASSERT_TRUE(run_sync(io, link->send(request)));
    ASSERT_TRUE(ScriptedNode::wait_until([&] { return node.requests().size() == 1; }));
    EXPECT_EQ(node.requests()[0], request);
    EXPECT_EQ(node.raw_messages().size(), 3u);
}

TEST_F(NodeLinkTest, DeliversAnnouncedAndUnannouncedStreamsWhole)
{
    auto link = connect();
    auto connection = node.connection(0);
    const HostResult big_get = contract_answer(GetResponse{link_key, std::nullopt, Bytes(700000, 5)});
    MessageFramer framer;
    auto frames = framer.frame_answer(big_get);
    ASSERT_TRUE(frames);
    while (auto message = frames->next()) connection->send_raw(std::move(*message));
    EXPECT_EQ(receive(*link), big_get);

    // Unannounced chunks arriving out of order, the pieces of a notification.
    const HostResult note = contract_answer(UpdateNotification{link_key, FullStateUpdate{{1, 2, 3, 4, 5}}});
    const Bytes encoded = encode_answer(note);
    // The encoded note has 93 bytes, split into 46 and 47. Index 1 of 2 is sent first, so pieces
    // must be joined by index and not by arrival.
    const std::size_t half = encoded.size() / 2;
    connection->send(HostResponse{StreamChunk{40, 1, 2, Bytes(encoded.begin() + half, encoded.end())}});
    connection->send(HostResponse{StreamChunk{40, 0, 2, Bytes(encoded.begin(), encoded.begin() + half)}});
    EXPECT_EQ(receive(*link), note);
}

TEST_F(NodeLinkTest, AnAnnouncedStreamOfTheWrongLengthIsAFailedAnswerNotABrokenLink)
{
    auto link = connect();
    auto connection = node.connection(0);
    const Bytes encoded = encode_answer(HostResponse{OkResponse{}});
    // An OkResponse takes 8 bytes, so the header announces 9 and the single chunk completes the
    // stream one byte short.
    connection->send(HostResponse{StreamHeader{1, encoded.size() + 1, StreamHeader::RawContent{}}});
    connection->send(HostResponse{StreamChunk{1, 0, 1, encoded}});
    connection->send(HostResponse{OkResponse{}});
    EXPECT_NE(failure_text(receive(*link)).find("announced"), std::string::npos);
    EXPECT_EQ(receive(*link), HostResult{HostResponse{OkResponse{}}});
}

TEST_F(NodeLinkTest, FailureAnswersLeaveTheLinkRunning)
{
    auto link = connect();
    auto connection = node.connection(0);
    connection->send(ErrorKind::with_tag(ErrorKind::Tag::node_unavailable));
    connection->send(HostResponse{OkResponse{}});
    EXPECT_EQ(failure_text(receive(*link)), "client error: node not available");
    EXPECT_EQ(receive(*link), HostResult{HostResponse{OkResponse{}}});
    EXPECT_FALSE(link->ended());
}

TEST_F(NodeLinkTest, LinkFailuresEndTheLinkWithTheirKind)
{
    // Its last byte is the subscribed flag; setting that to 2 makes an otherwise valid message
    // undecodable.
    const Bytes undecodable = encode_answer(contract_answer(SubscribeResponse{link_key, true}));
    const struct {
        const char* name;
        std::function<void(ScriptedConnection&)> act;
        std::string expected_prefix;
    } cases[] = {
        {"node closes the socket", [](ScriptedConnection& c) { c.close(); }, "client error: client disconnected"},
        {"undecodable answer",
         [&](ScriptedConnection& c) {
             Bytes bad = undecodable;
             ASSERT_FALSE(bad.empty());
             bad.back() = 2;  // the subscribed flag
             c.send_raw(bad);
         },
         "client error: unhandled error: undecodable answer"},
        {"stream error",
         [](ScriptedConnection& c) {
             // A stream of 0 chunks cannot hold index 0. Unlike a wrong announced length, this
             // ends the link.
             c.send(HostResponse{StreamChunk{1, 0, 0, {}}});
         },
         "client error: unhandled error: stream error"},
        {"connection dropped", [](ScriptedConnection& c) { c.drop(); },
         "client error: unhandled error: WebSocket read failed"},
    };
    // Each round opens one connection, so i picks both the case and the node's side of its link.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto link = connect();
        cases[i].act(*node.connection(i));
        // rfind from position 0 tests for a prefix. The receive() after << runs only if the check
        // fails, so a passing round takes one answer here.
        EXPECT_EQ(failure_text(receive(*link)).rfind(cases[i].expected_prefix, 0), 0u) << failure_text(receive(*link));
        EXPECT_EQ(failure_text(receive(*link)), "client error: comm channel between client/host closed");
        auto sent = run_sync(io, link->send(node_diagnostics_request()));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().message(), "unhandled error: client error: comm channel between client/host closed");
        EXPECT_TRUE(link->ended());
    }
}

TEST_F(NodeLinkTest, ARequestBeyond64MiBIsNotSentAndEndsTheLink)
{
    auto link = connect();
    // The state alone fills max_chunked_bytes, and the 84 bytes around it exceed the limit. send()
    // still succeeds; the failure arrives through receive().
    ASSERT_TRUE(run_sync(
        io, link->send(contract_request(UpdateRequest{link_key, FullStateUpdate{Bytes(max_chunked_bytes, 0)}}))));
    EXPECT_NE(failure_text(receive(*link)).find("exceeds the limit of 256 chunks"), std::string::npos);
    EXPECT_TRUE(node.raw_messages().empty());
}

TEST_F(NodeLinkTest, DiscardClosesWithoutAStatusCode)
{
    auto link = connect();
    auto connection = node.connection(0);
    link.reset();
    ASSERT_TRUE(ScriptedNode::wait_until([&] { return connection->closed_by_client(); }));
    EXPECT_FALSE(connection->close_had_code());
}

TEST_F(NodeLinkTest, AnAbandonedReceiveLosesNoAnswer)
{
    using namespace asio::experimental::awaitable_operators;
    auto link = connect();
    // The closure is a temporary that lives until run_sync returns, which keeps the captured
    // references valid for the coroutine.
    auto abandoned = run_sync(io, [&]() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        // The operator cancels the loser. Nothing has been sent yet, so the timer should win after
        // 50 ms; monostate is its empty result.
        auto outcome = co_await (link->receive() || timer.async_wait(asio::use_awaitable));
        // The operator flattens the answer's own alternatives into its result.
        co_return std::holds_alternative<std::monostate>(outcome);
    }());
    EXPECT_TRUE(abandoned);
    // If the cancelled receive still claimed the next answer, this one would be lost.
    node.connection(0)->send(HostResponse{OkResponse{}});
    EXPECT_EQ(receive(*link), HostResult{HostResponse{OkResponse{}}});
}

TEST_F(NodeLinkTest, ConnectingWhereNothingListensFails)
{
    std::string url;
    {
        // Destroyed at the end of this block, which leaves a url where the node no longer listens.
        ScriptedNode gone;
        url = gone.url();
    }
    auto link = run_sync(io, NodeLink::connect(io.executor(), url));
    ASSERT_FALSE(link);
    EXPECT_FALSE(link.error().message().empty());
}

}  // namespace
}  // namespace freenet_api

// Clients that read nothing or close in unusual ways: what the node holds for them stays
// within its bounds, and each such connection ends cleanly.
#include "client_fixture.h"

#include "session.h"

#include <chrono>
#include <optional>
#include <thread>

namespace localnode::testing {
namespace {

namespace websocket = boost::beast::websocket;
using namespace freenet_api;
using namespace std::chrono_literals;

class SlowClientsTest : public ClientsFixture {};

const TestContract slow_contract{{'c', 'o', 'd', 'e'}, {'s', 'l', 'o', 'w'}};

// A client that asks for a large state a thousand times and reads nothing makes the node hold
// at most its queue's bound: its answers wait for room, its further requests stay unread, and
// the node goes on serving others. Once it reads, the waiting answers come through whole.
TEST_F(SlowClientsTest, AnUnreadClientsAnswersWaitWithinTheQueueBound)
{
    Node& node = start_node_taking_any_state();
    NodeLink& writer = connect(node);
    const Bytes state = state_of(400'000, 0);
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, slow_contract.put(state))));

    RawClient reader(io, node.port());
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(reader.send(slow_contract.get()));

    // Filled to within an answer of its bound, the queue must stay below the bound however long
    // the node goes on; without one it grows by an answer every few milliseconds.
    const std::size_t limit = Session::queue_limit_bytes;
    const std::size_t nearly_full = limit - 2 * state.size();
    std::size_t most = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<std::chrono::steady_clock::time_point> filled;
    while (std::chrono::steady_clock::now() < deadline && most <= limit) {
        most = std::max(most, queued_bytes(node));
        if (!filled && most >= nearly_full) filled = std::chrono::steady_clock::now();
        if (filled && std::chrono::steady_clock::now() - *filled > 1s) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(filled) << "the queue never filled: " << most << " bytes at most";
    EXPECT_LE(most, limit);

    EXPECT_EQ(ask(writer, slow_contract.get()), contract_answer(GetResponse{slow_contract.key(), std::nullopt, state}));

    // More answers than the bound holds reach the reader as it reads.
    for (int i = 0; i < 30; ++i) {
        const auto read = reader.read(30s);
        ASSERT_FALSE(read.ec) << "answer " << i << ": " << read.ec.message();
        auto answer = decode_answer(read.message);
        ASSERT_TRUE(answer) << answer.error().message();
        const auto* got = contract_response<GetResponse>(*answer);
        ASSERT_TRUE(got) << describe(*answer);
        EXPECT_EQ(got->state, state);
    }
}

// A subscriber that reads nothing while large updates keep coming is closed once its queue has
// no room for the next notification; until then the queue stays within its bound, and the
// closed session holds nothing.
TEST_F(SlowClientsTest, AnUnreadSubscriberIsClosedWithinTheQueueBound)
{
    Node& node = start_node_taking_any_state();
    NodeLink& writer = connect(node);
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, slow_contract.put(state_of(256 * 1024, 0)))));
    RawClient subscriber(io, node.port());
    ASSERT_NO_FATAL_FAILURE(subscriber.send(slow_contract.subscribe()));
    ASSERT_TRUE(ScriptedNode_wait([&] { return subscribers(writer, slow_contract) == 1; }));

    const std::size_t limit = Session::queue_limit_bytes;
    std::size_t most = 0;
    bool closed = false;
    for (std::uint32_t update = 1; update <= 100 && !closed; ++update) {
        ASSERT_TRUE(contract_response<UpdateResponse>(ask(writer, slow_contract.update(state_of(256 * 1024, update)))));
        most = std::max(most, queued_bytes(node));
        closed = subscribers(writer, slow_contract) == 0;
    }
    EXPECT_TRUE(closed) << "the subscriber is still open, " << queued_bytes(node) << " bytes queued";
    EXPECT_LE(most, limit);
    EXPECT_EQ(queued_bytes(node), 0u);
}

// A Disconnect's cause becomes the reason of the close frame, cut between UTF-8 sequences to
// the 123 bytes a close frame holds; the session then ends and lets go of its subscription.
TEST_F(SlowClientsTest, ADisconnectsCauseIsCutToFitTheCloseFrame)
{
    Node& node = start_node();
    NodeLink& writer = connect(node);
    const TestContract contract{{'c', 'o', 'd', 'e'}, {'b', 'y', 'e'}};
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, contract.put({1}))));

    std::string accents;  // 2 and 3 bytes: 80 + 60, cut after 80 + 14 * 3
    for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
    for (int i = 0; i < 20; ++i) accents += "\xe2\x82\xac";
    std::string faces;  // 4 bytes each: 31 of them make 124
    for (int i = 0; i < 31; ++i) faces += "\xf0\x9f\x98\x80";
    const struct {
        const char* name;
        std::optional<std::string> cause;
        std::string reason;
    } cases[] = {
        {"short", "done for today", "done for today"},
        {"none", std::nullopt, ""},
        {"exactly the frame's room", std::string(123, 'x'), std::string(123, 'x')},
        {"long", std::string(300, 'y'), std::string(123, 'y')},
        {"two- and three-byte sequences", accents, accents.substr(0, 80 + 14 * 3)},
        {"four-byte sequences", faces, faces.substr(0, 30 * 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(io, node.port());
        ASSERT_NO_FATAL_FAILURE(client.send(contract.subscribe()));
        ASSERT_FALSE(client.read(30s).ec);  // the subscription's answer
        ASSERT_EQ(subscribers(writer, contract), 1u);
        ASSERT_NO_FATAL_FAILURE(client.send(ClientRequest{DisconnectRequest{c.cause}}));
        const auto read = client.read(30s);
        EXPECT_EQ(read.ec, websocket::error::closed) << read.ec.message();
        EXPECT_EQ(read.close_reason, c.reason);
        EXPECT_TRUE(ScriptedNode_wait([&] { return subscribers(writer, contract) == 0; }));
    }
}

}  // namespace
}  // namespace localnode::testing

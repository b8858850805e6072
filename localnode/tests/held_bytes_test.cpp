// What a node holds for its clients: chunks beyond the chunk size, unfinished streams of many
// clients, answers that are not read, and long notifications to subscribers; and a fresh
// client's requests while others hold the node's budget. Where the budget is at stake, what
// the clients observe (whose connection was closed, who is answered) shows it; the resident
// memory of the real program under such clients is watched in
// metered_transport/tests/hostile_clients_test.cpp.
#include "client_fixture.h"

#include "session.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace localnode::testing {
namespace {

namespace websocket = boost::beast::websocket;
using namespace freenet_api;
using namespace std::chrono_literals;

class HeldBytesTest : public ClientsFixture {
protected:
    // The most the node holds over `span`, sampled.
    std::size_t most_held_over(const Node& node, std::chrono::milliseconds span)
    {
        std::size_t most = 0;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            most = std::max(most, held_bytes(node));
            std::this_thread::sleep_for(10ms);
        }
        return most;
    }

    static std::size_t encoded_get_response(const TestContract& contract, const Bytes& state)
    {
        return encode_answer(contract_answer(GetResponse{contract.key(), std::nullopt, state})).size();
    }
};

const TestContract held_contract{{'c', 'o', 'd', 'e'}, {'h', 'e', 'l', 'd'}};

// What a session holds while it waits for its client's next message: the first page of the
// storage it reads messages into.
const std::size_t waiting = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A state whose answers and notifications are longer than a session's queue may hold.
constexpr std::size_t longer_than_the_bound = Session::queue_limit_bytes + 100'000;

// A chunk that breaks the stream rules, one beyond 256 KiB among them, is answered, the session
// ends and nothing stays held. A message beyond 512 KiB is refused as it begins. A chunk of
// exactly 256 KiB is held, and its session goes on.
TEST_F(HeldBytesTest, StreamErrorsEndTheSessionAndLeaveNothingHeld)
{
    Node& node = start_node_taking_any_state();
    const struct {
        const char* name;
        StreamChunk chunk;
        bool answered;  // and closed with a close frame; else the connection just ends
    } cases[] = {
        {"a total of 0", {1, 0, 0, {}}, true},
        {"a chunk one byte beyond 256 KiB", {0, 0, 2, Bytes(chunk_bytes + 1, 7)}, true},
        {"a chunk of 1 MiB, beyond the longest message", {0, 0, 2, Bytes(1 << 20, 7)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(io, node.port());
        client.try_send(ClientRequest{c.chunk});
        if (c.answered) {
            const auto answer = client.read_answer(30s);
            ASSERT_TRUE(answer);
            EXPECT_TRUE(failure_text(*answer).starts_with("error while deserializing: stream error"))
                << failure_text(*answer);
        }
        const auto end = client.read(10s);
        if (c.answered) {
            EXPECT_EQ(end.ec, websocket::error::closed) << end.ec.message();
        } else {
            EXPECT_TRUE(end.ec && end.ec != boost::beast::error::timeout) << end.ec.message();
        }
        EXPECT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == 0; })) << held_bytes(node) << " bytes held";
    }

    RawClient client(io, node.port());
    ASSERT_NO_FATAL_FAILURE(client.send(ClientRequest{StreamChunk{0, 0, 2, Bytes(chunk_bytes, 7)}}));
    EXPECT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == chunk_bytes + waiting; })) << held_bytes(node);
    ASSERT_NO_FATAL_FAILURE(client.send(held_contract.get()));
    const auto answer = client.read_answer(30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(contract_response<NotFound>(*answer)) << describe(*answer);
}

// Clients that each leave a stream of ordinary chunks unfinished hold, together, no more than
// the node's budget: the sessions that hold the most are closed to make room for the others
// (no more than two such streams fit), and the last client's stream still completes.
TEST_F(HeldBytesTest, UnfinishedStreamsOfManyClientsHoldNoMoreThanTheBudget)
{
    constexpr std::size_t budget = 4 << 20;
    Node& node = start_node_taking_any_state([](NodeOptions& options) { options.held_bytes_budget = budget; });
    // A PUT of 8 chunks, 2 MiB: each client sends all but its last chunk, six of them 10.5 MiB.
    const auto chunks = split_into_chunks(encode_request(held_contract.put(state_of(8 * chunk_bytes - 200, 0))), 0);
    ASSERT_EQ(chunks.size(), 8u);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(io, node.port()));
        for (std::size_t k = 0; k + 1 < chunks.size(); ++k) clients.back()->try_send(ClientRequest{chunks[k]});
    }
    int closed = 0;
    for (int i = 0; i + 1 < 6; ++i) {
        const auto end = clients[static_cast<std::size_t>(i)]->read(2s);
        if (end.ec && end.ec != boost::beast::error::timeout) ++closed;
    }
    EXPECT_GE(closed, 4) << "more unfinished streams were held than the budget has room for";
    EXPECT_LE(closed, 5) << "the streams were not held";

    RawClient& last = *clients.back();
    ASSERT_NO_FATAL_FAILURE(last.send(ClientRequest{chunks.back()}));
    const auto answer = last.read_answer(30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(contract_response<PutResponse>(*answer)) << describe(*answer);
}

// A partial stream goes when its lifetime has passed since its first chunk, though no other
// chunk arrives; a later chunk of it starts it anew, and the session stays open.
TEST_F(HeldBytesTest, APartialStreamIsDroppedWhenItsLifetimeEndsWithoutAnotherChunk)
{
    Node& node = start_node_taking_any_state([](NodeOptions& options) { options.partial_stream_lifetime = 1s; });
    RawClient client(io, node.port());
    ASSERT_NO_FATAL_FAILURE(client.send(ClientRequest{StreamChunk{0, 0, 2, Bytes(1000, 1)}}));
    ASSERT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == 1000 + waiting; })) << held_bytes(node);
    EXPECT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == waiting; })) << held_bytes(node);

    ASSERT_NO_FATAL_FAILURE(client.send(ClientRequest{StreamChunk{0, 1, 2, Bytes(1000, 2)}}));
    ASSERT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == 1000 + waiting; })) << held_bytes(node);
    EXPECT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == waiting; })) << held_bytes(node);
    ASSERT_NO_FATAL_FAILURE(client.send(held_contract.get()));
    const auto answer = client.read_answer(30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(contract_response<NotFound>(*answer)) << describe(*answer);
}

// Answers longer than the queue's bound: a client that asks a hundred times and reads nothing
// makes the node hold one of them, counted before it is framed, and nothing more is read from
// it. Once it reads, the answers come through whole.
TEST_F(HeldBytesTest, AnUnreadClientHoldsOneAnswerLongerThanTheBound)
{
    Node& node = start_node_taking_any_state();
    NodeLink& writer = connect(node);
    const Bytes state = state_of(longer_than_the_bound, 0);
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, held_contract.put(state))));
    const std::size_t answer_bytes = encoded_get_response(held_contract, state);

    RawClient reader(io, node.port());
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(reader.send(held_contract.get()));
    ASSERT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) >= answer_bytes; })) << held_bytes(node);
    // Room for the GETs in hand and the page its next message is read into, never for a second
    // answer.
    EXPECT_LE(most_held_over(node, 500ms), answer_bytes + waiting + 4096);

    for (int i = 0; i < 2; ++i) {
        const auto answer = reader.read_answer(30s);
        ASSERT_TRUE(answer) << "answer " << i;
        const auto* got = contract_response<GetResponse>(*answer);
        ASSERT_TRUE(got) << describe(*answer);
        EXPECT_EQ(got->state, state);
    }
}

// While one client holds unfinished streams and another the answer it does not read, filling
// nearly all of the node's budget, a fresh client's GET of a long state, a small PUT and a
// diagnostics query are answered, and the node holds no more than its budget.
TEST_F(HeldBytesTest, AFreshClientIsAnsweredWhileOthersHoldTheBudget)
{
    constexpr std::size_t budget = 6 << 20;
    Node& node = start_node_taking_any_state([](NodeOptions& options) { options.held_bytes_budget = budget; });
    NodeLink& writer = connect(node);
    const Bytes state = state_of(longer_than_the_bound, 0);
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, held_contract.put(state))));
    const std::size_t answer_bytes = encoded_get_response(held_contract, state);

    RawClient streams(io, node.port());
    for (std::uint32_t index = 0; index < 6; ++index) {
        ASSERT_NO_FATAL_FAILURE(streams.send(ClientRequest{StreamChunk{0, index, 32, Bytes(chunk_bytes, 1)}}));
    }
    RawClient unread(io, node.port());
    for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(unread.send(held_contract.get()));
    // The writer and the streams wait for their next message; the unread client is not read.
    // Each of the three keeps the page its messages are read into.
    const std::size_t hogs = 6 * chunk_bytes + answer_bytes + 3 * waiting;
    ASSERT_LT(budget - hogs, answer_bytes);
    ASSERT_TRUE(ScriptedNode_wait([&] { return held_bytes(node) == hogs; })) << held_bytes(node);

    RawClient fresh(io, node.port());
    const TestContract small{{'c', 'o', 'd', 'e'}, {'s', 'm', 'a', 'l', 'l'}};
    ASSERT_NO_FATAL_FAILURE(fresh.send(held_contract.get()));
    ASSERT_NO_FATAL_FAILURE(fresh.send(small.put({1, 2, 3})));
    ASSERT_NO_FATAL_FAILURE(fresh.send(node_diagnostics_request()));
    const auto got = fresh.read_answer(30s);
    ASSERT_TRUE(got);
    const auto* response = contract_response<GetResponse>(*got);
    ASSERT_TRUE(response) << describe(*got);
    EXPECT_EQ(response->state, state);
    const auto put = fresh.read_answer(30s);
    ASSERT_TRUE(put);
    EXPECT_TRUE(contract_response<PutResponse>(*put)) << describe(*put);
    const auto diagnostics = fresh.read_answer(30s);
    ASSERT_TRUE(diagnostics);
    const auto* host_response = std::get_if<HostResponse>(&*diagnostics);
    EXPECT_TRUE(host_response && std::holds_alternative<NodeDiagnosticsResponse>(*host_response))
        << describe(*diagnostics);
    // Room was made by closing the client that held the most: the one that reads nothing.
    RawClient::Read end;
    for (int i = 0; i < 1000 && !end.ec; ++i) end = unread.read(10s);
    EXPECT_TRUE(end.ec && end.ec != boost::beast::error::timeout) << end.ec.message();
}

// A notification longer than the queue's bound reaches a subscriber that reads, every time.
// (One that reads nothing is closed: SlowClientsTest.)
TEST_F(HeldBytesTest, NotificationsLongerThanTheBoundReachASubscriberThatReads)
{
    Node& node = start_node_taking_any_state();
    NodeLink& writer = connect(node);
    constexpr std::size_t state_bytes = longer_than_the_bound;
    ASSERT_TRUE(contract_response<PutResponse>(ask(writer, held_contract.put(state_of(state_bytes, 0)))));
    NodeLink& subscriber = connect(node);
    ASSERT_TRUE(contract_response<SubscribeResponse>(ask(subscriber, held_contract.subscribe())));
    for (std::uint32_t update = 1; update <= 2; ++update) {
        const Bytes state = state_of(state_bytes, update);
        ASSERT_TRUE(contract_response<UpdateResponse>(ask(writer, held_contract.update(state))));
        const auto heard = next(subscriber);
        const auto* notification = contract_response<UpdateNotification>(heard);
        ASSERT_TRUE(notification) << "update " << update << ": " << describe(heard);
        EXPECT_EQ(notification->update, UpdateData{FullStateUpdate{state}});
    }
}

}  // namespace
}  // namespace localnode::testing

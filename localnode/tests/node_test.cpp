/*
 * Drives a node through real client connections and compares its answers with exact expected
 * messages. The tests cover the contract operations and their notifications, refusals, large
 * messages, diagnostics, what persists over a restart, the handshake rules and stopping under
 * load. Most start a node through the fixture and use one link for requests and another as
 * subscriber, so that notifications do not mix with answers. The shutdown tests instead leave
 * requests unanswered on purpose, and the last one gives the node its own network context so that
 * it can be destroyed separately.
 */
#include "node_fixture.h"

#include <freenet_keys/contract_key.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace localnode::testing {
namespace {

using namespace freenet_api;

const TestContract sample_contract{{'c', 'o', 'd', 'e'}, {'p', '1'}};

class NodeTest : public NodeFixture {};

// Follows one contract from unknown to held, so the order of the steps matters: each expected
// state builds on the one before.
TEST_F(NodeTest, PutGetUpdateAndSubscribeOverTheWire)
{
    Node& node = start_node();
    NodeLink& client = connect(node);
    NodeLink& watcher = connect(node);

    // Before the first PUT both GET and SUBSCRIBE answer NotFound, and the watcher has to
    // subscribe again once the contract is there.
    EXPECT_EQ(ask(client, sample_contract.get()), contract_answer(NotFound{sample_contract.key().instance_id}));
    EXPECT_EQ(ask(watcher, sample_contract.subscribe()), contract_answer(NotFound{sample_contract.key().instance_id}));
    // A first PUT stores the state as given, so the GET below returns {3, 1} in that order. Only
    // the later merge with {2} yields the sorted {1, 2, 3}.
    EXPECT_EQ(ask(client, sample_contract.put({3, 1})), contract_answer(PutResponse{sample_contract.key()}));
    EXPECT_EQ(ask(client, sample_contract.get()),
              contract_answer(GetResponse{sample_contract.key(), std::nullopt, {3, 1}}));
    EXPECT_EQ(ask(client, sample_contract.get(/*with_code=*/true)),
              contract_answer(GetResponse{sample_contract.key(), sample_contract.container(), {3, 1}}));
    EXPECT_EQ(ask(watcher, sample_contract.subscribe()),
              contract_answer(SubscribeResponse{sample_contract.key(), true}));

    // UPDATE merges, answers with the summary, and the subscriber hears the full new state.
    EXPECT_EQ(ask(client, sample_contract.update({2})),
              contract_answer(UpdateResponse{sample_contract.key(), {1, 2, 3}}));
    EXPECT_EQ(next(watcher), contract_answer(UpdateNotification{sample_contract.key(), FullStateUpdate{{1, 2, 3}}}));

    // A PUT of a held contract merges too, and notifies.
    EXPECT_EQ(ask(client, sample_contract.put({9})), contract_answer(PutResponse{sample_contract.key()}));
    EXPECT_EQ(next(watcher), contract_answer(UpdateNotification{sample_contract.key(), FullStateUpdate{{1, 2, 3, 9}}}));
}

// Neither putter nor getter sends a SUBSCRIBE, so the notification each receives can only come
// from the flag on its request. The update comes from a third link, which keeps its answer away
// from both.
TEST_F(NodeTest, PutAndGetSubscribeFlagsSubscribeTheConnection)
{
    Node& node = start_node();
    NodeLink& putter = connect(node);
    NodeLink& getter = connect(node);
    NodeLink& writer = connect(node);
    ASSERT_TRUE(contract_response<PutResponse>(ask(putter, sample_contract.put({1}, /*subscribe=*/true))));
    ASSERT_TRUE(contract_response<GetResponse>(ask(getter, sample_contract.get(false, /*subscribe=*/true))));
    ASSERT_TRUE(contract_response<UpdateResponse>(ask(writer, sample_contract.update({5}))));
    for (NodeLink* link : {&putter, &getter}) {
        EXPECT_EQ(next(*link), contract_answer(UpdateNotification{sample_contract.key(), FullStateUpdate{{1, 5}}}));
    }
}

TEST_F(NodeTest, RefusalsAreFailureAnswersNamingTheContractAndCause)
{
    Node& node = start_node();
    NodeLink& client = connect(node);
    const std::string id = sample_contract.key().id_text();

    auto wrong_hash = sample_contract.container();
    // The hash is altered in the container and in the key alike, so the two still agree with each
    // other and only the comparison with the code itself can fail.
    wrong_hash.code_hash[0] ^= 1;
    wrong_hash.key.code_hash = wrong_hash.code_hash;
    auto wrong_id = sample_contract.container();
    // Here the code hash stays right and one bit of the instance id is flipped, so the request
    // gets past the hash check and is refused for the id. The expected text names the altered id,
    // as the client sent it.
    wrong_id.key.instance_id[0] ^= 1;
    // With these parameters the runner is expected to report an exhausted instruction budget,
    // which the node must pass on as the reason for refusing the PUT.
    const TestContract looping{{'c'}, {'l', 'o', 'o', 'p'}};
    const struct {
        const char* name;
        ClientRequest request;
        std::string expected;
    } cases[] = {
        {"state the contract refuses", sample_contract.put({1, 0xFF}),
         "put error for contract " + id + ", reason: the contract found the state invalid"},
        {"code hash not of the code", contract_request(PutRequest{.contract = wrong_hash, .state = {1}}),
         "put error for contract " + wrong_hash.key.id_text() +
             ", reason: the code hash is not the BLAKE3 hash of the contract code"},
        {"instance id not of hash and parameters", contract_request(PutRequest{.contract = wrong_id, .state = {1}}),
         "put error for contract " + wrong_id.key.id_text() +
             ", reason: the instance id is not the BLAKE3 hash of the code hash and the parameters"},
        {"update of a contract not held", sample_contract.update({1}), "missing contract: " + id},
        {"call over its bound", looping.put({1}),
         "put error for contract " + looping.key().id_text() +
             ", reason: running validate_state: instruction budget exhausted"},
    };
    // Runs before any successful PUT. The case of the contract not held depends on that, and it
    // also shows that the refused PUT of the same contract in the first case stored nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text(ask(client, c.request)), c.expected);
    }

    ASSERT_TRUE(contract_response<PutResponse>(ask(client, sample_contract.put({1}))));
    // Two ways for an update to fail: 0xEE is refused by the merge itself, while 0xFF is merged
    // and the result then fails validation. The GET afterwards must still give {1}, so neither
    // attempt may leave a trace in the stored state.
    EXPECT_EQ(failure_text(ask(client, sample_contract.update({0xEE}))),
              "update error for contract " + id + ", reason: invalid update");
    EXPECT_EQ(failure_text(ask(client, sample_contract.update({0xFF}))),
              "update error for contract " + id +
                  ", reason: the merged state is not valid: the contract found the state invalid");
    EXPECT_EQ(ask(client, sample_contract.get()),
              contract_answer(GetResponse{sample_contract.key(), std::nullopt, {1}}));
}

// (A chunk that breaks the stream rules ends the connection: HeldBytesTest.)
TEST_F(NodeTest, UndecodableRequestsAreAnsweredAndTheConnectionStays)
{
    Node& node = start_node();
    auto& scripted_client = connect(node);
    // Bytes a client cannot send through the codec: an unknown request tag, wrapped as a
    // one-chunk stream.
    const auto undecodable = ask(scripted_client, ClientRequest{StreamChunk{2, 0, 1, {0x09, 0, 0, 0}}});
    EXPECT_EQ(failure_text(undecodable), "error while deserializing: unknown request tag 9");
    // Asked on the same link, which shows that the bad request did not end the connection.
    EXPECT_TRUE(contract_response<NotFound>(ask(scripted_client, sample_contract.get())));
}

TEST_F(NodeTest, LargeStatesTravelInChunksBothWays)
{
    Node& node = start_node();
    NodeLink& client = connect(node);
    // Distinct bytes only survive the set contract, so the size comes from the code instead:
    // a 700 KB module makes both the PUT and the GET with code longer than 512 KiB.
    const TestContract big{Bytes(700000, 'x'), {'b'}};
    ASSERT_TRUE(contract_response<PutResponse>(ask(client, big.put({1, 2}))));
    // The answer is kept in a variable because got points into it.
    const auto answer = ask(client, big.get(/*with_code=*/true));
    const auto* got = contract_response<GetResponse>(answer);
    ASSERT_TRUE(got) << describe(answer);
    ASSERT_TRUE(got->contract);
    EXPECT_EQ(got->contract->code, big.code);
}

// Starts a node twice on one data directory. The peer id and the stored contract must both come
// back the second time.
TEST_F(NodeTest, DiagnosticsGiveAPeerIdThatStaysWithTheDataDirectory)
{
    dirs.push_back(fresh_temp_dir("node"));
    // start_node takes its options by value, so this copy stays intact and serves for both starts.
    const auto options = options_for(dirs.back());
    std::string first_id;
    {
        Node& node = start_node(options);
        const auto answer = ask(connect(node), node_diagnostics_request());
        const auto& diagnostics = std::get<NodeDiagnosticsResponse>(std::get<HostResponse>(answer));
        ASSERT_TRUE(diagnostics.node_info);
        ASSERT_TRUE(diagnostics.network_info);
        EXPECT_EQ(diagnostics.network_info->active_connections, 0u);
        EXPECT_FALSE(diagnostics.node_info->peer_id.empty());
        EXPECT_EQ(diagnostics.node_info->peer_id, node.peer_id());
        // Copied out because the node is destroyed at the end of this block, and its reference
        // with it.
        first_id = node.peer_id();
        // Uses the link opened for the diagnostics request, the last one the fixture stored.
        ASSERT_TRUE(contract_response<PutResponse>(
            ask(clients.back() ? *clients.back() : connect(node), sample_contract.put({4}))));
        // The first node must be gone before the second opens the same directory. Its clients go
        // first, in the same order as in the fixture's destructor.
        clients.clear();
        nodes.clear();
    }
    Node& again = start_node(options);
    EXPECT_EQ(again.peer_id(), first_id);
    EXPECT_EQ(ask(connect(again), sample_contract.get()),
              contract_answer(GetResponse{sample_contract.key(), std::nullopt, {4}}));
}

TEST_F(NodeTest, DiagnosticsListTheHostedContractsAsARealNodeDoes)
{
    Node& node = start_node();
    NodeLink& client = connect(node);
    NodeLink& watcher = connect(node);
    // Shares its code with the sample contract and differs only in the parameters, so the node has
    // to list contracts by instance and not by code.
    const TestContract other{{'c', 'o', 'd', 'e'}, {'p', '2'}};
    const TestContract never_put{{'c', 'o', 'd', 'e'}, {'p', '3'}};
    ASSERT_TRUE(contract_response<PutResponse>(ask(client, sample_contract.put({1, 2, 3}))));
    ASSERT_TRUE(contract_response<PutResponse>(ask(client, other.put({7}))));
    // Gives the second contract one subscriber, while the first has none. The expected entries
    // show this as 1 and 0, followed by state sizes of 1 and 3 bytes.
    ASSERT_TRUE(contract_response<SubscribeResponse>(ask(watcher, other.subscribe())));

    // Returns a copy, since the diagnostics live inside the local answer. If the answer is of
    // another kind, the test is marked as failed and an empty response lets the remaining checks
    // run.
    auto diagnostics_for = [&](ClientRequest query) {
        const auto answer = ask(client, std::move(query));
        const auto* response = std::get_if<HostResponse>(&answer);
        const auto* diagnostics = response ? std::get_if<NodeDiagnosticsResponse>(response) : nullptr;
        EXPECT_TRUE(diagnostics) << describe(answer);
        return diagnostics ? *diagnostics : NodeDiagnosticsResponse{};
    };
    using States = std::vector<std::pair<std::string, ContractStateInfo>>;
    // Listed by instance id, as the store keeps them.
    States all{{sample_contract.key().id_text(), {0, {}, 3}}, {other.key().id_text(), {1, {}, 1}}};
    // Instance ids are hashes, so the order of these two does not follow from their parameters and
    // is settled here by comparing them.
    if (other.key().instance_id < sample_contract.key().instance_id) std::swap(all[0], all[1]);

    // The query the service sends: every hosted contract, no metrics.
    const auto plain = diagnostics_for(node_diagnostics_request());
    ASSERT_TRUE(plain.node_info);
    EXPECT_EQ(plain.node_info->peer_id, node.peer_id());
    EXPECT_EQ(plain.contract_states, all);
    EXPECT_FALSE(plain.system_metrics);
    EXPECT_TRUE(plain.subscriptions.empty());

    NodeDiagnosticsConfig named;
    // Naming contracts narrows the list to them. The one never put is left out of the answer
    // instead of appearing with an empty state.
    named.contract_keys = {other.key(), never_put.key()};
    // Metrics come only on request: the plain query above got none.
    named.include_system_metrics = true;
    const auto asked = diagnostics_for(ClientRequest{NodeQuery{named}});
    EXPECT_EQ(asked.contract_states, (States{{other.key().id_text(), {1, {}, 1}}}));
    EXPECT_EQ(asked.system_metrics, (SystemMetrics{0, 2}));
}

// Checks the decision itself through refusal_of for each target and origin, then once through a
// node to show that a refused handshake reaches the client as a failed connect.
TEST_F(NodeTest, HandshakesWithoutTheNativeEncodingOrFromOtherOriginsAreRefused)
{
    const struct {
        const char* target;
        std::optional<std::string_view> origin;
        // Empty when the handshake must be accepted, otherwise the HTTP status of the refusal.
        std::optional<unsigned> status;
    } cases[] = {
        {"/v1/contract/command?encodingProtocol=native", std::nullopt, std::nullopt},
        {"/v1/contract/command?encodingProtocol=native", "http://localhost:3000", std::nullopt},
        {"/v1/contract/command?encodingProtocol=native", "http://127.0.0.1", std::nullopt},
        {"/v1/contract/command", std::nullopt, 400},
        {"/v1/contract/command?encodingProtocol=flatbuffers", std::nullopt, 400},
        {"/v1/contract/command?encodingProtocol=native", "https://example.com", 403},
        {"/v1/contract/command?encodingProtocol=native", "http://localhost.example.com", 403},
        {"/elsewhere?encodingProtocol=native", std::nullopt, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto refusal = refusal_of(c.target, c.origin);
        // Has to be an ASSERT: past this point a refusal implies an expected status, which makes
        // reading c.status below valid.
        ASSERT_EQ(refusal.has_value(), c.status.has_value());
        if (refusal) {
            EXPECT_EQ(refusal->status, *c.status);
        }
    }
    EXPECT_EQ(refusal_of("/v1/contract/command", std::nullopt)->text,
              "this node serves only the native encoding: add encodingProtocol=native to the query");

    Node& node = start_node();
    auto refused = run_sync(
        io, NodeLink::connect(io.executor(), "ws://127.0.0.1:" + std::to_string(node.port()) + "/v1/contract/command"));
    EXPECT_FALSE(refused);
}

// Stopping a node that has connected clients, a subscription and a request on its way ends
// every client's link, and the node's threads let go of each other cleanly (the tsan preset
// runs this under ThreadSanitizer).
TEST_F(NodeTest, StoppingWithConnectedClientsEndsTheirLinks)
{
    Node& node = start_node();
    NodeLink& subscriber = connect(node);
    NodeLink& client = connect(node);
    ASSERT_TRUE(contract_response<PutResponse>(ask(client, sample_contract.put({1}))));
    ASSERT_TRUE(contract_response<SubscribeResponse>(ask(subscriber, sample_contract.subscribe())));
    // Only sent, with its answer left unread, so that the node is stopped while the request may
    // still be travelling or in work.
    ASSERT_TRUE(run_sync(io, client.send(sample_contract.update({2}))));
    // Destroys the node while both client links stay open. They run on the fixture's io, which
    // lives on, so they can still be read below.
    nodes.clear();
    for (NodeLink* link : {&subscriber, &client}) {
        // An answer or notification sent before the stop may come first.
        bool ended = false;
        // The subscriber may first get the notification of the update and the client its answer.
        // The limit of four ends the loop if messages keep coming without the link ending.
        for (int answers = 0; answers < 4 && !ended; ++answers) ended = std::holds_alternative<ErrorKind>(next(*link));
        EXPECT_TRUE(ended);
    }
}

// Merges as SetUnionRunner does, each update taking a while, and counts the updates begun.
class SlowUpdateRunner final : public ContractRunner {
public:
    explicit SlowUpdateRunner(std::shared_ptr<std::atomic<int>> begun) : m_begun(std::move(begun)) {}

    kestrune::Result<Answer<wasm_host::Validity>> validate_state(Code code, View parameters, View state) override
    {
        return m_merge.validate_state(code, parameters, state);
    }
    kestrune::Result<Answer<wasm_host::UpdateAnswer>> update_state(
        Code code, View parameters, View state, std::span<const wasm_host::StateUpdate> updates) override
    {
        // Counted before the sleep, so a test that sees the count rise knows that a call has been
        // entered and has probably not returned yet.
        ++*m_begun;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return m_merge.update_state(code, parameters, state, updates);
    }
    kestrune::Result<Answer<Bytes>> summarize_state(Code code, View parameters, View state) override
    {
        return m_merge.summarize_state(code, parameters, state);
    }
    kestrune::Result<Answer<Bytes>> get_state_delta(Code code, View parameters, View state, View summary) override
    {
        return m_merge.get_state_delta(code, parameters, state, summary);
    }

private:
    SetUnionRunner m_merge;
    // Shared with the test, because the runner itself belongs to the node and is destroyed with
    // it. Atomic because the test reads it while the node is running updates.
    std::shared_ptr<std::atomic<int>> m_begun;
};

// A node stopped from another thread while its sessions are open and their requests are on
// the contract worker, its network context going right after it, lets go cleanly: nothing
// of it runs on afterwards (AddressSanitizer and ThreadSanitizer watch this).
TEST_F(NodeTest, StoppingWithRequestsOnTheWorkerLetsGoBeforeItsNetworkGoes)
{
    // Several rounds, since the moment at which the stop meets the running update varies from one
    // to the next.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto network = std::make_unique<BackgroundIo>();
        dirs.push_back(fresh_temp_dir("node"));
        auto begun = std::make_shared<std::atomic<int>>(0);
        // Started directly and not through start_node, so that the node runs on its own network
        // context and belongs to this round. The clients stay on the fixture's io and outlive
        // both.
        auto started = Node::start(network->executor(), options_for(dirs.back()),
                                   std::make_unique<SlowUpdateRunner>(begun));
        ASSERT_TRUE(started) << started.error().chain_text();
        std::unique_ptr<Node> node = std::move(started).value();

        NodeLink& subscriber = connect(*node);
        NodeLink& client = connect(*node);
        ASSERT_TRUE(contract_response<PutResponse>(ask(client, sample_contract.put({1}))));
        ASSERT_TRUE(contract_response<SubscribeResponse>(ask(subscriber, sample_contract.subscribe())));
        // Six updates, 2 to 7, sent without reading an answer. At 30 ms each they take about 180
        // ms when run one after another, so some should still be waiting when the node is stopped.
        for (std::uint8_t value = 2; value < 8; ++value)
            ASSERT_TRUE(run_sync(io, client.send(sample_contract.update({value}))));
        // Without this wait the node could be stopped before an update has reached the runner, and
        // the case would go untested.
        ASSERT_TRUE(ScriptedNode_wait([&] { return *begun > 0; }));

        // The node has to go first, as it uses the executor of the network context that is
        // destroyed right after it.
        node.reset();
        network.reset();
        // Drops this round's links, whose node no longer exists, so that the next round starts
        // with none.
        clients.clear();
    }
}

}  // namespace
}  // namespace localnode::testing

/*
 * Runs two nodes in one process, the second configured with the first's port as its peer, and
 * checks that contract state crosses the link between them. One test changes the same contract on
 * both sides and waits for the union; the other asks one node for a contract that only its peer
 * was given. The link and the merging work in the background, so the tests first poll until the
 * link is counted and then poll or listen for the outcome.
 */
#include "node_fixture.h"

namespace localnode::testing {
namespace {

using namespace freenet_api;

const TestContract linked_contract{{'c', 'o', 'd', 'e'}, {'p', '2'}};

class LinkedNodesTest : public NodeFixture {
protected:
    // The peer must already be running, because its port is known only after it has started.
    Node& start_linked_to(const Node& peer)
    {
        dirs.push_back(fresh_temp_dir("node"));
        auto options = options_for(dirs.back());
        options.peers.push_back("ws://127.0.0.1:" + std::to_string(peer.port()));
        return start_node(std::move(options));
    }

    // Opens a new connection on each call, and the fixture keeps it until teardown. An answer that
    // is not diagnostics makes std::get throw, which fails the test.
    std::uint64_t linked_peers(const Node& node)
    {
        auto answer = ask(connect(node), node_diagnostics_request());
        return std::get<NodeDiagnosticsResponse>(std::get<HostResponse>(answer)).network_info->active_connections;
    }

    // Empty bytes stand for a contract the node does not hold, so a polling caller can simply
    // compare and try again.
    Bytes state_on(const Node& node)
    {
        auto answer = ask(connect(node), linked_contract.get());
        const auto* got = contract_response<GetResponse>(answer);
        return got ? got->state : Bytes{};
    }
};

TEST_F(LinkedNodesTest, ChangesOnOneReachSubscribersOfTheOtherAndBothConverge)
{
    Node& a = start_node();
    Node& b = start_linked_to(a);
    // Both ends must count the link before anything is put, so that the changes below are made on
    // nodes already joined.
    ASSERT_TRUE(ScriptedNode_wait([&] { return linked_peers(a) == 1 && linked_peers(b) == 1; }));

    NodeLink& on_a = connect(a);
    NodeLink& on_b = connect(b);
    ASSERT_TRUE(contract_response<PutResponse>(ask(on_a, linked_contract.put({1}))));
    ASSERT_TRUE(contract_response<PutResponse>(ask(on_b, linked_contract.put({2}))));
    ASSERT_TRUE(contract_response<SubscribeResponse>(ask(on_b, linked_contract.subscribe())));

    // The 7 is written on A while the subscriber listens on B, so it can only arrive over the
    // link. The union of {1}, {2} and {7} is {1, 2, 7}.
    ASSERT_TRUE(contract_response<UpdateResponse>(ask(on_a, linked_contract.update({7}))));
    // B's subscriber hears states until the one holding everything both sides put.
    for (;;) {
        const auto answer = next(on_b);
        const auto* note = contract_response<UpdateNotification>(answer);
        ASSERT_TRUE(note) << describe(answer);
        if (std::get<FullStateUpdate>(note->update).state == Bytes{1, 2, 7}) break;
    }
    // A is polled because nothing here tells when it has received B's 2. B has already announced
    // the full state, so one read of it is enough.
    ASSERT_TRUE(ScriptedNode_wait([&] { return state_on(a) == Bytes{1, 2, 7}; }));
    EXPECT_EQ(state_on(b), (Bytes{1, 2, 7}));
}

TEST_F(LinkedNodesTest, AContractOnlyAPeerHoldsIsFetchedOnGet)
{
    Node& a = start_node();
    Node& b = start_linked_to(a);
    ASSERT_TRUE(ScriptedNode_wait([&] { return linked_peers(b) == 1; }));
    ASSERT_TRUE(contract_response<PutResponse>(ask(connect(a), linked_contract.put({5}))));
    EXPECT_EQ(ask(connect(b), linked_contract.get()),
              contract_answer(GetResponse{linked_contract.key(), std::nullopt, {5}}));
}

}  // namespace
}  // namespace localnode::testing

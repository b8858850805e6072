/*
 * Turns hand-built node statuses into the network status answer and compares its sorted JSON text
 * with the exact text expected, one table row per status.
 */
#include "ipc/protocol/json_text.h"
#include "ipc/status/status.h"

#include <gtest/gtest.h>

namespace {

using kestrune_delegate::freenet_bridge::NodeStatus;
using kestrune_delegate::ipc::network_status_answer;
using kestrune_delegate::ipc::write_sorted;

// The state word follows the peer count alone; every absent value is null.
TEST(NetworkStatusAnswer, StateFollowsThePeerCount)
{
    struct Case {
        const char* what;
        NodeStatus status;
        // The whole answer with its keys in alphabetical order and no spaces, so a renamed, added
        // or dropped key fails the row too.
        const char* expected;
    };
    // The status values are positional: peer count, peer id, seconds since the last success, last
    // error, query error. A count of 0 gives "isolated" and 1 gives "connected" despite the failed
    // GET, while no count gives "unknown".
    const Case cases[] = {
        {"no network information, but node information",
         {std::nullopt, "peer-a", std::nullopt, std::nullopt, "the node answered but reported no network information"},
         R"({"freenet_connected":false,"last_error":null,"last_successful_operation_secs_ago":null,)"
         R"("node_peer_id":"peer-a","peer_count":null,)"
         R"("query_error":"the node answered but reported no network information","state":"unknown"})"},
        {"no peers",
         {0, "peer-a", 7, std::nullopt, std::nullopt},
         R"({"freenet_connected":false,"last_error":null,"last_successful_operation_secs_ago":7,)"
         R"("node_peer_id":"peer-a","peer_count":0,"query_error":null,"state":"isolated"})"},
        {"one peer, after a failed operation",
         {1, std::nullopt, std::nullopt, "GET failed: timeout", std::nullopt},
         R"({"freenet_connected":true,"last_error":"GET failed: timeout","last_successful_operation_secs_ago":null,)"
         R"("node_peer_id":null,"peer_count":1,"query_error":null,"state":"connected"})"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's label tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(write_sorted(network_status_answer(c.status)), c.expected) << c.what;
}

}  // namespace

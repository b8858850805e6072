// The bridge against the stand-in node program running the real global-directory module:
// every operation, notifications, a state long enough to travel in chunks, a refusal, and a
// restart of the node.
#include "freenet_bridge/freenet_bridge.h"

#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contracts/states.h"
#include "log/capture.h"
#include "support/stand_in_node.h"

#include "run_sync.h"
#include "sample_records.h"

#include <gtest/gtest.h>

namespace kestrune_delegate::freenet_bridge {
namespace {

using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;

// Drives two bridges on one I/O context against one node process: the writer makes the changes and
// the watcher hears of them, so a notification has to travel through the node. The fixture puts
// the node's address in an environment variable before a bridge connects. The steps of the test
// build on each other: the contract is asked for while absent, then put, subscribed to, updated,
// sent a bad update, and read again after the restart.
const BridgeTiming stand_in_timing{200,
                                   std::chrono::milliseconds(50),
                                   4,
                                   std::chrono::milliseconds(500),
                                   std::chrono::milliseconds(120000),
                                   std::chrono::milliseconds(5000)};

using testing_support::StandInNode;

// Newest first.
contracts::GlobalDirectoryState directory_of(std::size_t entries, std::size_t summary_length)
{
    kestrune_types::GlobalDirectoryEntry like;
    like.author_display_name = "author";
    like.summary = std::string(summary_length, 's');
    like.post_contract_id = "1";
    // The time falls as the index rises: with 60 entries, index 0 gets 1060 and index 59 gets
    // 1001.
    return kestrune_types::testing::numbered_directory(entries, like,
                                                       [entries](std::size_t i) { return 1000 + entries - i; });
}

class StandInNodeTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the node can already give its address.
    StandInNodeTest() { ::setenv("KESTRUNE_FREENET_WS_URL", node.url().c_str(), 1); }
    ~StandInNodeTest() override { ::unsetenv("KESTRUNE_FREENET_WS_URL"); }

    // Returns null after recording a failure, because a fatal assertion cannot be used in a
    // function that returns a value. Callers have to assert on the pointer before using it.
    std::unique_ptr<FreenetBridge> connect()
    {
        auto bridge = run_sync(io, FreenetBridge::connect_local(io.executor(), stand_in_timing));
        EXPECT_TRUE(bridge) << bridge.error().chain_text();
        return bridge ? std::move(bridge).value() : nullptr;
    }

    log::ScopedCapture capture{"error"};
    StandInNode node;
    BackgroundIo io;
};

TEST_F(StandInNodeTest, EveryOperationAgainstTheRealDirectoryContract)
{
    auto code = contracts::load_code(contracts::embedded::global_directory_package());
    ASSERT_TRUE(code);
    auto writer = connect();
    auto watcher = connect();
    ASSERT_TRUE(writer && watcher);

    // The key follows from the code's hash and the empty parameters, so it is known before the
    // contract exists; the put below must return the same one.
    const auto key = ContractKey::for_code((*code)->hash(), {});
    // Two layers: the outer result says the request worked, the inner one that no state was found.
    // A missing contract is an answer, not an error.
    auto missing = run_sync(io, writer->get_state(key.instance_id));
    ASSERT_TRUE(missing) << missing.error().chain_text();
    EXPECT_FALSE(*missing);
    auto not_subscribed = run_sync(io, watcher->subscribe(key.instance_id));
    ASSERT_TRUE(not_subscribed);
    EXPECT_FALSE(*not_subscribed);

    const Bytes first = kestrune_types::encode(directory_of(1, 10));
    auto put = run_sync(io, writer->put_new(*code, {}, first));
    ASSERT_TRUE(put) << put.error().chain_text();
    EXPECT_EQ(*put, key);
    auto subscribed = run_sync(io, watcher->subscribe(key.instance_id));
    ASSERT_TRUE(subscribed);
    EXPECT_TRUE(*subscribed);

    // A directory with long summaries, longer than 512 KiB both ways.
    const Bytes large = kestrune_types::encode(directory_of(60, 10000));
    // Sixty summaries of 10000 bytes make 600000 before the other fields. Should the encoding
    // shrink below the bound, the test would no longer cover long states, so it stops here.
    ASSERT_GT(large.size(), 524288u);
    auto updated = run_sync(io, writer->update_state(key, large));
    ASSERT_TRUE(updated) << updated.error().chain_text();
    auto note = run_sync(io, watcher->next_update_notification());
    ASSERT_TRUE(note) << note.error().chain_text();
    EXPECT_EQ(note->first.instance_id, key.instance_id);
    auto got = run_sync(io, writer->get_state(key.instance_id));
    ASSERT_TRUE(got && *got);
    // std::get throws if the notification holds another alternative, so this also requires a full
    // state.
    EXPECT_EQ(**got, std::get<freenet_api::FullStateUpdate>(note->second).state);
    EXPECT_GT((*got)->size(), 524288u);

    auto refused = run_sync(io, writer->update_state(key, Bytes{0xff, 0x00}));
    ASSERT_FALSE(refused);
    // rfind with position 0 tests for a prefix; what the node adds after it is left open.
    EXPECT_EQ(
        refused.error().message().rfind("UPDATE failed: client error: update error for contract " + key.id_text(), 0),
        0u)
        << refused.error().message();
    EXPECT_EQ(writer->health().last_error, refused.error().message());

    const auto status = run_sync(io, writer->query_node_status());
    EXPECT_EQ(status.peer_count, 0u);
    EXPECT_TRUE(status.node_peer_id);
    EXPECT_FALSE(status.query_error);

    // The node is killed and started again: the state is still there, and the bridge
    // reconnects by itself.
    node.kill_now();
    node.start();
    // This bridge is dropped at once. The read below goes through the writer, whose connection was
    // made before the kill.
    ASSERT_TRUE(connect());  // waits until the node listens again
    auto after_restart = run_sync(io, writer->get_state(key.instance_id));
    ASSERT_TRUE(after_restart) << after_restart.error().chain_text();
    ASSERT_TRUE(*after_restart);
    // Compared with the state read before the refused update, so neither the refusal nor the
    // restart may have changed it.
    EXPECT_EQ(**after_restart, **got);
}

}  // namespace
}  // namespace kestrune_delegate::freenet_bridge

// The post watcher as a whole: against the stand-in node program (priming, notifications,
// polls, pages coming and going, the node going down, unfollows and bursts of refresh
// signals) and against a scripted node (index updates that must be ignored, a store whose
// follows cannot be read).
#include "watcher/watcher.h"

#include "watcher_fixture.h"

#include <freenet_api/codec.h>

#include "scripted_node.h"
#include "support/stand_in_node.h"

namespace kestrune_delegate::watcher {
namespace {

using namespace testing;

constexpr const char* connected_message = "post watcher connected - subscribing to followed publishers";
constexpr const char* watching_message = "watching a followed publisher's index for new posts";
constexpr const char* primed_message = "primed a followed publisher - only posts published from now on will notify";
constexpr const char* live_update = "received a live index update from a followed publisher";
constexpr const char* follows_failed = "reading followed publishers failed in the post watcher";

// Base of both fixtures: the watcher started on the test's io, with a handle to nudge it.
class WatcherFixture : public StoreFixture {
protected:
    ~WatcherFixture() override { ::unsetenv("KESTRUNE_FREENET_WS_URL"); }

    void start(const std::string& node_url, Timing timing)
    {
        ::setenv("KESTRUNE_FREENET_WS_URL", node_url.c_str(), 1);
        handle = watcher::spawn(io.executor(), store, push, timing);
    }
    bool logged(std::string_view message, std::size_t count = 1) { return wait_for_log(capture, message, count); }
    std::size_t count(std::string_view message) const { return capture.events_with(message).size(); }
    void refresh_burst(int signals)
    {
        // Sent from the watcher's own thread in one go, so the watcher is busy meanwhile.
        run_sync(io, [this, signals]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < signals; ++i) handle->refresh();
            co_return;
        }());
    }

    log::ScopedCapture capture{"debug"};
    push::PushSender push;
    BackgroundIo io;
    std::optional<WatcherHandle> handle;
};

class WatcherOnNode : public WatcherFixture {
protected:
    WatcherOnNode() { ::setenv("KESTRUNE_FREENET_WS_URL", node.url().c_str(), 1); }  // for the publishers
    void start(Timing timing) { WatcherFixture::start(node.url(), timing); }
    testing_support::StandInNode node;
    Publisher ada{io, "Ada"};
    Publisher bob{io, "Bob"};
};

TEST_F(WatcherOnNode, PrimingIsSilentAndEachLaterPostIsAnnouncedOnceByNotification)
{
    ada.post(1);
    ada.post(2);
    follow(ada);
    Page page(io, push);
    start(fast_timing(1h));  // no poll during the test: events can only come from notifications

    ASSERT_TRUE(logged(watching_message));
    const auto primed = capture.events_with(primed_message);
    ASSERT_EQ(primed.size(), 1u);
    EXPECT_EQ(primed[0].field("publisher"), "Ada");
    EXPECT_EQ(primed[0].field("existing_posts"), "2");
    EXPECT_EQ(store->list_cached_remote_posts()->size(), 2u);
    EXPECT_FALSE(page.next_event(300ms));

    const auto third = ada.post(3);
    EXPECT_EQ(page.next_event(), event_text(ada, third));
    ASSERT_TRUE(logged(live_update));
    EXPECT_EQ(capture.events_with(live_update)[0].field("posts_in_update"), "3");
    const auto fourth = ada.post(4);
    EXPECT_EQ(page.next_event(), event_text(ada, fourth));
    EXPECT_FALSE(page.next_event(300ms));
    EXPECT_EQ(store->list_cached_remote_posts()->size(), 4u);
}

TEST_F(WatcherOnNode, APublisherWithoutAnIndexIsPrimedEmptyAndTheirFirstPostFoundByPoll)
{
    follow(ada);
    Page page(io, push);
    start(fast_timing(300ms));
    ASSERT_TRUE(logged("the node reported no subscription for this publisher's index yet - will retry"));
    ASSERT_TRUE(logged(primed_message));
    EXPECT_EQ(capture.events_with(primed_message)[0].field("existing_posts"), "0");

    // Not subscribed when it is published: only a poll can find it.
    const auto first = ada.post(1);
    EXPECT_EQ(page.next_event(), event_text(ada, first));
    ASSERT_TRUE(logged(watching_message));  // the next synchronisation subscribes
    EXPECT_FALSE(page.next_event(1s));
}

TEST_F(WatcherOnNode, APostSeenWhileNoPageIsConnectedIsAnnouncedWhenOneIs)
{
    ada.post(1);
    follow(ada);
    start(fast_timing(300ms));
    ASSERT_TRUE(logged(watching_message));

    const auto second = ada.post(2);
    // Archived by its notification or, when a poll's read swallowed that, by the poll.
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; store->list_cached_remote_posts()->size() < 2;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(700ms);  // polls that find no page leave the post unclaimed
    EXPECT_EQ(count("new post from a followed publisher - notifying"), 0u);

    Page page(io, push);
    EXPECT_EQ(page.next_event(), event_text(ada, second));
    EXPECT_FALSE(page.next_event(1s));
}

TEST_F(WatcherOnNode, KeepsTryingWhileTheNodeIsDownAndWatchesAgainWhenItReturns)
{
    ada.post(1);
    follow(ada);
    Page page(io, push);
    node.kill_now();
    start(fast_timing(1h));
    ASSERT_TRUE(logged("post watcher could not open its Freenet connection - retrying", 2));
    node.start();
    ASSERT_TRUE(logged(watching_message));

    node.kill_now();
    ASSERT_TRUE(logged("post watcher's subscription connection dropped - reconnecting"));
    node.start();
    ASSERT_TRUE(logged(connected_message, 2));
    ASSERT_TRUE(logged(watching_message, 2));
    EXPECT_EQ(count(primed_message), 1u);  // primed once for the task's life

    const auto second = ada.post(2);
    EXPECT_EQ(page.next_event(), event_text(ada, second));
    EXPECT_FALSE(page.next_event(300ms));
}

TEST_F(WatcherOnNode, AnUnfollowInABurstOfSignalsRebuildsOnceAndAFollowIsPrimedSilently)
{
    ada.post(1);
    bob.post(1);
    follow(ada, 1);
    follow(bob, 2);
    Page page(io, push);
    start(fast_timing(1h));
    ASSERT_TRUE(logged(watching_message, 2));

    ASSERT_TRUE(store->unfollow_publisher(ada.key()));
    refresh_burst(9);  // eight queued, one dropped: handled as one
    ASSERT_TRUE(logged(connected_message, 2));
    ASSERT_TRUE(logged(watching_message, 3));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count("a publisher was unfollowed - rebuilding the watcher's subscriptions"), 1u);
    EXPECT_EQ(count(connected_message), 2u);
    EXPECT_EQ(capture.events_with(watching_message).back().field("publisher"), "Bob");

    ada.post(2);  // no longer watched
    const auto bobs = bob.post(2);
    EXPECT_EQ(page.next_event(), event_text(bob, bobs));

    // A follow's nudge primes the new publisher at once and announces nothing old.
    Publisher cleo(io, "Cleo");
    cleo.post(7);
    follow(cleo, 3);
    refresh_burst(1);
    ASSERT_TRUE(logged(watching_message, 4));
    EXPECT_EQ(capture.events_with(primed_message).back().field("existing_posts"), "1");
    EXPECT_FALSE(page.next_event(300ms));
}

// A node played by the test: the publisher's index is subscribed to at once and holds
// nothing, and the test pushes whatever notifications it likes.
class WatcherOnScriptedNode : public WatcherFixture {
protected:
    WatcherOnScriptedNode()
    {
        node.set_responder(
            [this](freenet_api::testing::ScriptedConnection& connection, const freenet_api::ClientRequest& request) {
                const auto& contract = std::get<freenet_api::ContractRequest>(request.body);
                if (const auto* get = std::get_if<freenet_api::GetRequest>(&contract)) {
                    connection.send(freenet_api::contract_answer(freenet_api::NotFound{get->key}));
                } else if (std::holds_alternative<freenet_api::SubscribeRequest>(contract)) {
                    connection.send(freenet_api::contract_answer(freenet_api::SubscribeResponse{index_key, true}));
                }
            });
        follow(ada);
        start(node.url(), fast_timing(1h));
        EXPECT_TRUE(logged(watching_message));
    }

    void notify(const freenet_keys::ContractKey& key, freenet_api::UpdateData update)
    {
        node.connection(0)->send(freenet_api::contract_answer(freenet_api::UpdateNotification{key, std::move(update)}));
    }
    freenet_api::Bytes index_of(const std::vector<kestrune_types::PostMetadataHeader>& headers)
    {
        contracts::ContentIndexState index;
        index.publication_id = ada.key();
        index.posts = headers;
        index.last_sequence_num = headers.size();
        return kestrune_types::encode(index);
    }
    kestrune_types::PostMetadataHeader post(std::uint8_t seed)
    {
        return contracts::testing::signed_header(ada.keys, seed, 1700000000);
    }

    Page page{io, push};
    Publisher ada{io, "Ada"};
    const freenet_keys::ContractKey index_key = *contracts::content_index_key_for(ada.key());
    freenet_api::testing::ScriptedNode node;
};

TEST_F(WatcherOnScriptedNode, UpdatesThatCannotBeUsedAreLoggedAndSkipped)
{
    const auto other = *contracts::content_index_key_for(keys::DelegateKeys::generate().public_key());
    notify(other, freenet_api::FullStateUpdate{index_of({post(1)})});
    notify(index_key, freenet_api::RelatedStateUpdate{other.instance_id, index_of({post(1)})});
    notify(index_key, freenet_api::FullStateUpdate{{0xff, 0x00}});
    auto forged = contracts::testing::signed_header(keys::DelegateKeys::generate(), 2, 1700000000);
    const auto good = post(3);
    notify(index_key, freenet_api::FullStateUpdate{index_of({forged, good})});
    const auto later = post(4);
    notify(index_key, freenet_api::DeltaUpdate{index_of({good, later})});

    EXPECT_EQ(page.next_event(), event_text(ada, good));
    EXPECT_EQ(page.next_event(), event_text(ada, later));
    EXPECT_FALSE(page.next_event(300ms));

    const auto unwatched = capture.events_with("ignoring an update notification for an unwatched contract");
    ASSERT_EQ(unwatched.size(), 1u);
    EXPECT_EQ(unwatched[0].field("contract"), other.id_text());
    const auto related = capture.events_with("ignoring an update notification carrying a related contract's state");
    ASSERT_EQ(related.size(), 1u);
    EXPECT_EQ(related[0].field("kind"), "3");
    const auto undecodable = capture.events_with("could not decode a pushed index update - ignoring it");
    ASSERT_EQ(undecodable.size(), 1u);
    EXPECT_EQ(undecodable[0].field("publisher"), "Ada");
    EXPECT_EQ(undecodable[0].field("error"), "decoding remote ContentIndexContract state");
    const auto live = capture.events_with(live_update);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].field("posts_in_update"), "1");  // the forged header left out
    EXPECT_EQ(live[1].field("posts_in_update"), "2");
}

TEST_F(WatcherOnScriptedNode, FollowsThatCannotBeReadAreLoggedAndTheWatcherGoesOn)
{
    drop_table(store_file, "followed_publishers");
    notify(index_key, freenet_api::FullStateUpdate{index_of({post(1)})});
    ASSERT_TRUE(logged(follows_failed));
    refresh_burst(1);  // the unfollow check and the synchronisation both fail to read
    ASSERT_TRUE(logged(follows_failed, 3));
    EXPECT_EQ(capture.events_with(follows_failed)[0].level, log::Level::warn);

    // Opening the store again puts the table back; the watcher carries on where it was.
    ASSERT_TRUE(db::LocalStore::open(store_file));
    follow(ada);
    const auto second = post(2);
    notify(index_key, freenet_api::FullStateUpdate{index_of({post(1), second})});
    EXPECT_EQ(page.next_event(), event_text(ada, post(1)));
    EXPECT_EQ(page.next_event(), event_text(ada, second));
    EXPECT_FALSE(page.next_event(300ms));
    EXPECT_EQ(count(connected_message), 1u);
}

}  // namespace
}  // namespace kestrune_delegate::watcher

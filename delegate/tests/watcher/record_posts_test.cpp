// Recording what the watcher sees: every header archived, a post announced at most once and
// only to a connected page, store failures logged without stopping the batch.
#include "watcher/record_posts.h"

#include "watcher_fixture.h"

#include <kestrune/hex.h>

namespace kestrune_delegate::watcher {
namespace {

using namespace testing;

class RecordPosts : public StoreFixture {
protected:
    std::vector<kestrune_types::PostMetadataHeader> posts(std::initializer_list<std::uint8_t> seeds)
    {
        std::vector<kestrune_types::PostMetadataHeader> headers;
        for (auto seed : seeds)
            headers.push_back(contracts::testing::signed_header(publisher.keys, seed, 1700000000 + seed));
        return headers;
    }
    bool claim_is_new(const kestrune_types::PostMetadataHeader& header)
    {
        const db::CachedRemotePost post{header.post_id, publisher.key(), "", "", "", "", 0};
        auto claimed = store->claim_post_notifications(std::vector{post}, 1);
        EXPECT_TRUE(claimed);
        return claimed && claimed->claimed.at(0);
    }
    std::size_t archived()
    {
        auto rows = store->list_cached_remote_posts();
        EXPECT_TRUE(rows);
        return rows ? rows->size() : 0;
    }

    BackgroundIo io;
    push::PushSender push;
    Publisher publisher{io, "Ada \"the\" Writer"};
    db::FollowedPublisherRow row{publisher.key(), publisher.display_name, std::nullopt, 1};
    log::ScopedCapture capture{"info"};
};

TEST_F(RecordPosts, SilentRecordingArchivesAndClaimsWithoutAnEvent)
{
    Page page(io, push);
    const auto headers = posts({1, 2});
    record_posts(*store, push, row, headers, /*announce=*/false);
    EXPECT_EQ(archived(), 2u);
    EXPECT_FALSE(claim_is_new(headers[0]));
    EXPECT_FALSE(claim_is_new(headers[1]));
    EXPECT_FALSE(page.next_event(50ms));
}

TEST_F(RecordPosts, WithoutAPageNothingIsClaimed)
{
    const auto headers = posts({1});
    record_posts(*store, push, row, headers, /*announce=*/true);
    EXPECT_EQ(archived(), 1u);
    EXPECT_TRUE(claim_is_new(headers[0]));
    EXPECT_TRUE(capture.events_with("new post from a followed publisher - notifying").empty());
}

TEST_F(RecordPosts, EachPostIsAnnouncedOnceWithTheFollowsName)
{
    Page page(io, push);
    const auto headers = posts({1, 2});
    record_posts(*store, push, row, {headers[0]}, /*announce=*/true);
    record_posts(*store, push, row, headers, /*announce=*/true);
    record_posts(*store, push, row, headers, /*announce=*/true);

    const auto first = page.next_event();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "{\"author_display_name\":\"Ada \\\"the\\\" Writer\",\"author_pubkey\":\"" +
                          kestrune::hex::encode(publisher.key()) +
                          "\",\"event\":\"new_post\",\"post_contract_id\":\"Contract1\",\"post_id\":\"" +
                          "01010101010101010101010101010101\",\"published_at\":1700000001,\"summary\":\"Summary "
                          "1\",\"title\":\"Post 1\"}");
    const auto second = page.next_event();
    ASSERT_TRUE(second);
    EXPECT_NE(second->find("\"title\":\"Post 2\""), std::string::npos) << *second;
    EXPECT_FALSE(page.next_event(50ms));
    EXPECT_EQ(archived(), 2u);

    const auto announced = capture.events_with("new post from a followed publisher - notifying");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].field("publisher"), publisher.display_name);
    EXPECT_EQ(announced[0].field("title"), "Post 1");
}

// A poll records what it read of every publisher at once; each new post is announced in the
// order read, named by its own follow.
TEST_F(RecordPosts, SightingsOfSeveralPublishersAreAnnouncedEachByItsFollow)
{
    Page page(io, push);
    Publisher other{io, "Bo"};
    const db::FollowedPublisherRow other_row{other.key(), other.display_name, std::nullopt, 2};
    const auto ada = posts({1, 2});
    const auto bo = std::vector{contracts::testing::signed_header(other.keys, 3, 1700000003)};
    record_posts(*store, push, row, {ada[0]}, /*announce=*/false);

    record_posts(*store, push, std::vector<Sighting>{{row, ada}, {other_row, bo}}, /*announce=*/true);
    EXPECT_EQ(archived(), 3u);
    const auto announced = capture.events_with("new post from a followed publisher - notifying");
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].field("title"), "Post 2");
    EXPECT_EQ(announced[0].field("publisher"), publisher.display_name);
    EXPECT_EQ(announced[1].field("title"), "Post 3");
    EXPECT_EQ(announced[1].field("publisher"), "Bo");
    for (const auto* title : {"Post 2", "Post 3"}) {
        const auto event = page.next_event();
        ASSERT_TRUE(event);
        EXPECT_NE(event->find(std::string("\"title\":\"") + title + "\""), std::string::npos) << *event;
    }
}

// An archive that cannot be written does not keep the post from its announcement; a claim
// that cannot be recorded keeps it unannounced, so a later sighting can try again.
TEST_F(RecordPosts, StoreFailuresAreLoggedAndTheBatchGoesOn)
{
    Page page(io, push);
    drop_table(store_file, "cached_remote_posts");
    record_posts(*store, push, row, posts({1, 2}), /*announce=*/true);
    EXPECT_EQ(capture.events_with("caching a watched publisher's post failed").size(), 2u);  // one per post
    EXPECT_TRUE(page.next_event());
    EXPECT_TRUE(page.next_event());

    drop_table(store_file, "notified_posts");
    record_posts(*store, push, row, posts({3}), /*announce=*/true);
    const auto failed = capture.events_with("recording a post notification claim failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::warn);
    EXPECT_NE(failed[0].field("error")->find("no such table"), std::string::npos);
    EXPECT_FALSE(page.next_event(50ms));
}

// What was recorded in full once (archived and claimed) costs no store call when it is seen
// again: with every write refused, only the rows that changed since, or failed, are tried.
TEST_F(RecordPosts, WhatWasRecordedInFullIsNotWrittenAgain)
{
    Page page(io, push);
    RecordedPosts recorded;
    const auto headers = posts({1, 2});
    record_posts(*store, push, recorded, {Sighting{row, headers}}, /*announce=*/false);
    const auto pushed = posts({3});
    record_posts(*store, push, recorded, {Sighting{row, pushed, /*whole_index=*/false}}, /*announce=*/true);
    ASSERT_TRUE(page.next_event());
    EXPECT_EQ(archived(), 3u);
    for (const char* table : {"cached_remote_posts", "notified_posts"}) {
        raw_sql(store_file, std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    const auto tries = [&] {
        return std::pair{capture.events_with("caching a watched publisher's post failed").size(),
                         capture.events_with("recording a post notification claim failed").size()};
    };

    record_posts(*store, push, recorded, {Sighting{row, posts({1, 2, 3})}}, /*announce=*/true);
    EXPECT_EQ(tries(), (std::pair<std::size_t, std::size_t>{0, 0})) << "the pushed update kept the others known";

    auto edited = posts({1, 2});
    edited[1].title = "Edited";
    record_posts(*store, push, recorded, {Sighting{row, edited}}, /*announce=*/true);
    EXPECT_EQ(tries(), (std::pair<std::size_t, std::size_t>{1, 1})) << "one row tried";
    record_posts(*store, push, recorded, {Sighting{row, edited}}, /*announce=*/true);
    EXPECT_EQ(tries(), (std::pair<std::size_t, std::size_t>{2, 2})) << "what failed is tried again";

    auto renamed = row;
    renamed.display_name = "Ada";
    record_posts(*store, push, recorded, {Sighting{renamed, edited}}, /*announce=*/true);
    EXPECT_EQ(tries(), (std::pair<std::size_t, std::size_t>{4, 4})) << "the follow's name is in every row";
    EXPECT_FALSE(page.next_event(50ms));
}

// A post that could not be claimed because no page was connected is not known yet: once a
// page connects, its next sighting announces it.
TEST_F(RecordPosts, APostLeftUnclaimedIsAnnouncedAtItsNextSightingWithAPage)
{
    RecordedPosts recorded;
    const auto headers = posts({1});
    record_posts(*store, push, recorded, {Sighting{row, headers}}, /*announce=*/true);
    Page page(io, push);
    record_posts(*store, push, recorded, {Sighting{row, headers}}, /*announce=*/true);
    const auto event = page.next_event();
    ASSERT_TRUE(event);
    EXPECT_NE(event->find("\"title\":\"Post 1\""), std::string::npos) << *event;
    record_posts(*store, push, recorded, {Sighting{row, headers}}, /*announce=*/true);
    EXPECT_FALSE(page.next_event(50ms));
}

}  // namespace
}  // namespace kestrune_delegate::watcher

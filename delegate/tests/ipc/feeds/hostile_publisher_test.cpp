// A reader's request service on the stand-in node, and a hostile publisher who signs records
// with every field far over its limit and puts them straight into the node: what the reader
// archives and answers stays within the field limits, each feed's reply within its bound, and
// the junk anyone may add to the publisher's index is checked once however often it is read.
// The user's own posts and profile meet the same limits, refused beyond them. The feeds answer
// the same through the store's indexes as through a sort of the whole archive, check each
// directory entry once and write again only what changed. A publication's directory entry
// follows only its recorded contract id.
#include "contracts/contract_code.h"
#include "contracts/embedded_packages.h"
#include "contracts/publisher_identity.h"
#include "contracts/verification.h"
#include "ipc/dispatch/dispatch.h"
#include "ipc/feeds/feed_items.h"
#include "ipc/protocol/json_text.h"
#include "limits/field_limits.h"
#include "log/capture.h"
#include "watcher/refresh_channel.h"

#include "contracts/signed_records.h"
#include "run_sync.h"
#include "support/stand_in_node.h"
#include "support/temp_dir.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <kestrune/hex.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;
using kestrune_types::Bytes;
using kestrune_types::GlobalDirectoryEntry;
using kestrune_types::PostMetadataHeader;
using namespace std::chrono_literals;

template <typename T>
T checked(kestrune::Result<T> result)
{
    EXPECT_TRUE(result) << result.error().chain_text();
    return std::move(result).value();
}

using kestrune::bytes_of;

// Far over every limit, with a two-byte character across the display name's limit, so that a
// cut in its middle would show.
const std::string long_name = std::string(limits::display_name_bytes - 1, 'n') + "\xc3\xa9" + std::string(2000, 'n');
const std::string long_bio(2 * limits::bio_bytes, 'b');
const std::string long_title(2 * limits::title_bytes, 't');
const std::string long_summary(2 * limits::summary_bytes, 's');

class UnlockedService : public ::testing::Test {
protected:
    UnlockedService()
    {
        ::setenv("KESTRUNE_FREENET_WS_URL", node.url().c_str(), 1);
        const freenet_bridge::BridgeTiming patient{200, 50ms, 4, 100ms, 60000ms, 5000ms};
        m_writer = checked(run_sync(io, freenet_bridge::FreenetBridge::connect_local(io.executor(), patient)));
        delegate.key_path = dir.path() / "identity.key";
        delegate.store = checked(db::LocalStore::open(dir.path() / "kestrune.sqlite"));
        auto keys = keys::DelegateKeys::generate();
        auto bridge = checked(run_sync(io, freenet_bridge::FreenetBridge::connect_local(io.executor(), patient)));
        auto identity = checked(run_sync(io, contracts::ensure_publisher_identity(*bridge, *delegate.store, keys)));
        // No watcher here: its refresh signals are dropped with the receiving end.
        delegate.unlocked_part.emplace(Unlocked{identity.post_data_code, identity.content_index_key,
                                                identity.publisher_profile_key, watcher::make_refresh_channel().first,
                                                std::move(keys), std::move(bridge)});
    }
    ~UnlockedService() override
    {
        delegate.unlocked_part.reset();
        ::unsetenv("KESTRUNE_FREENET_WS_URL");
    }

    // The reply text of one request, as the page would read it.
    std::string reply(Request::Kind kind)
    {
        auto answer = run_sync(io, [&]() -> boost::asio::awaitable<Answer> {
            Request request{std::move(kind)};
            co_return co_await handle_request(delegate, std::move(request));
        }());
        return answer ? result_reply("1", *answer) : error_reply("1", answer.error().message());
    }
    json::value result_of(Request::Kind kind)
    {
        const auto text = reply(std::move(kind));
        const auto parsed = json::parse(text).as_object();
        EXPECT_TRUE(parsed.contains("result")) << text.substr(0, 300);
        return parsed.contains("result") ? parsed.at("result") : json::value();
    }
    std::string error_of(Request::Kind kind)
    {
        const auto parsed = json::parse(reply(std::move(kind))).as_object();
        return parsed.contains("error") ? std::string(parsed.at("error").as_string()) : "(answered)";
    }

    freenet_keys::ContractKey put(std::span<const std::uint8_t> package, Bytes parameters, Bytes state)
    {
        const auto code = checked(contracts::load_code(package));
        return checked(run_sync(io, m_writer->put_new(code, std::move(parameters), std::move(state))));
    }
    // A post-data contract holding `content`; its contract id text.
    std::string put_payload(std::uint8_t seed, Bytes content)
    {
        kestrune_types::PostPayload payload;
        payload.post_id = contracts::testing::post_id_of(seed);
        payload.content = std::move(content);
        return put(contracts::embedded::post_data_package(), bytes_of(payload.post_id), kestrune_types::encode(payload))
            .id_text();
    }
    void put_profile(std::optional<std::string> avatar_freenet_key)
    {
        kestrune_types::PublisherProfile profile;
        profile.author_pubkey = mallory.public_key();
        profile.title = long_name;
        profile.description = long_bio;
        profile.avatar_freenet_key = std::move(avatar_freenet_key);
        profile.content_index_contract_id = "Index";
        profile.updated_at = 1700000000;
        profile.signature = mallory.sign(profile.signable_bytes());
        put(contracts::embedded::publisher_profile_package(), bytes_of(mallory.public_key()),
            kestrune_types::encode(profile));
    }
    // Mallory's posts with over-long titles and summaries, signed whole; `junk` more headers
    // that nobody signed, as anyone may add them.
    void put_index(std::vector<std::string> post_contract_ids, std::size_t junk = 0)
    {
        kestrune_types::ContentIndexState index;
        index.publication_id = mallory.public_key();
        for (std::uint32_t i = 0; i < post_contract_ids.size(); ++i) {
            PostMetadataHeader header;
            header.post_id = numbered(i, 0x10);
            header.title = long_title;
            header.summary = long_summary;
            header.post_contract_id = post_contract_ids[i];
            header.published_at = 1700000000 + i;
            header.signature = mallory.sign(kestrune_types::header_signable_bytes(header));
            index.posts.push_back(std::move(header));
        }
        for (std::uint32_t i = 0; i < junk; ++i) {
            auto header = contracts::testing::post_of<PostMetadataHeader>(0, 1600000000);
            header.post_id = numbered(i, 0xEE);
            index.posts.push_back(std::move(header));
        }
        index.last_sequence_num = index.posts.size();
        put(contracts::embedded::content_index_package(), bytes_of(mallory.public_key()),
            kestrune_types::encode(index));
    }
    // `count` directory entries by mallory, every text over its limit.
    void put_directory(std::uint32_t count)
    {
        kestrune_types::GlobalDirectoryState directory;
        for (std::uint32_t i = 0; i < count; ++i) {
            GlobalDirectoryEntry entry;
            entry.post_id = numbered(i, 0xD0);
            entry.author_pubkey = mallory.public_key();
            entry.author_display_name = long_name;
            entry.title = long_title;
            entry.summary = long_summary;
            entry.post_contract_id = "Directory" + std::to_string(i);
            entry.published_at = 1800000000 - i;
            entry.signature = mallory.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
            directory.entries.push_back(std::move(entry));
        }
        put(contracts::embedded::global_directory_package(), {}, kestrune_types::encode(directory));
    }
    static kestrune_types::PostId numbered(std::uint32_t n, std::uint8_t tag)
    {
        kestrune_types::PostId id{};
        id[0] = tag;
        for (int i = 0; i < 4; ++i) id[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        return id;
    }
    std::string mallory_hex() const { return kestrune::hex::encode(mallory.public_key()); }
    // Runs SQL on the store's file from outside; the first column of the first row it answers.
    std::string raw_sql(const std::string& sql) const
    {
        sqlite3* handle = nullptr;
        sqlite3_open((dir.path() / "kestrune.sqlite").c_str(), &handle);
        sqlite3_stmt* statement = nullptr;
        std::string first;
        for (const char* rest = sql.c_str(); *rest;) {
            EXPECT_EQ(sqlite3_prepare_v2(handle, rest, -1, &statement, &rest), SQLITE_OK) << sqlite3_errmsg(handle);
            if (!statement) break;
            if (sqlite3_step(statement) == SQLITE_ROW && first.empty() && sqlite3_column_text(statement, 0)) {
                first = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(handle);
        return first;
    }

    log::ScopedCapture capture{"warn"};
    testing_support::StandInNode node;
    testing_support::TempDir dir{"ipc-hostile"};
    BackgroundIo io;
    Delegate delegate;
    keys::DelegateKeys mallory = keys::DelegateKeys::generate();

private:
    std::unique_ptr<freenet_bridge::FreenetBridge> m_writer;
};

void expect_fitted(const json::object& item)
{
    EXPECT_EQ(item.at("author_display_name").as_string(), std::string(limits::display_name_bytes - 1, 'n'));
    EXPECT_EQ(item.at("title").as_string(), std::string(limits::title_bytes, 't'));
    EXPECT_EQ(item.at("summary").as_string(), std::string(limits::summary_bytes, 's'));
}

TEST_F(UnlockedService, AHostilePublishersFieldsAreCutOrRefused)
{
    Bytes pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n'};
    Bytes large_pdf = pdf;
    large_pdf.resize(limits::avatar_bytes + 1);
    const auto avatar = put_payload(1, pdf);
    const auto large_avatar = put_payload(2, large_pdf);
    put_profile(avatar);
    const auto body = put_payload(3, Bytes{'#', ' ', 'B', 'o', 'd', 'y'});
    // Newlines take one byte each in the state (a byte from 0x18 up takes two): 16 MiB, not 32.
    const auto large_body = put_payload(4, Bytes(limits::body_bytes + 1, '\n'));
    put_index({body, large_body});
    put_directory(2);

    const auto followed = result_of(Request::FollowPublisher{mallory_hex()}).as_object();
    EXPECT_EQ(followed.at("display_name").as_string(), std::string(limits::display_name_bytes - 1, 'n'))
        << "cut before the character that would cross the limit";
    EXPECT_EQ(followed.at("bio").as_string().size(), limits::bio_bytes);

    const auto home = result_of(Request::GetFollowingFeed{}).as_array();
    ASSERT_EQ(home.size(), 2u);
    for (const auto& item : home) expect_fitted(item.as_object());

    const auto page = result_of(Request::GetPublisherProfile{mallory_hex()}).as_object();
    EXPECT_EQ(page.at("display_name").as_string(), std::string(limits::display_name_bytes - 1, 'n'));
    EXPECT_EQ(page.at("bio").as_string().size(), limits::bio_bytes);
    ASSERT_EQ(page.at("posts").as_array().size(), 2u);
    for (const auto& item : page.at("posts").as_array()) expect_fitted(item.as_object());

    const auto latest = result_of(Request::GetLatestFeed{}).as_array();
    ASSERT_EQ(latest.size(), 4u) << "two directory entries and the two archived posts";
    for (const auto& item : latest) expect_fitted(item.as_object());
    for (const auto& row : checked(delegate.store->list_cached_remote_posts())) {
        EXPECT_EQ(row.author_display_name, std::string(limits::display_name_bytes - 1, 'n'));
        EXPECT_EQ(row.title.size(), limits::title_bytes);
        EXPECT_EQ(row.summary.size(), limits::summary_bytes);
    }

    EXPECT_EQ(result_of(Request::GetRemotePost{body}).at("markdown").as_string(), "# Body");
    EXPECT_EQ(error_of(Request::GetRemotePost{large_body}), "decoding remote PostPayload");
    EXPECT_EQ(checked(delegate.store->get_cached_post_payload(large_body)), std::nullopt);
    // Within the limit in bytes, but six times as long in a reply: refused like a longer body.
    const auto escaped_body = put_payload(5, Bytes(limits::body_bytes / 6 + 1, 0x01));
    EXPECT_EQ(error_of(Request::GetRemotePost{escaped_body}),
              "the remote post's markdown takes more than 16 MiB as a reply writes it");
    EXPECT_EQ(checked(delegate.store->get_cached_post_payload(escaped_body)), std::nullopt);
    EXPECT_EQ(result_of(Request::GetRemoteAvatar{avatar}).at("avatar_data_url").as_string(),
              "data:image/png;base64,JVBERi0xLjcK")
        << "an image whose bytes match no known kind is labelled PNG";
    EXPECT_EQ(error_of(Request::GetRemoteAvatar{large_avatar}), "decoding remote PostPayload");
    EXPECT_EQ(checked(delegate.store->get_cached_avatar(large_avatar)), std::nullopt);
}

// The display name is copied into every item: the reply of a feed of many posts stays within
// its items' bound, a few MB per 1000 items, however long the publisher made their texts.
TEST_F(UnlockedService, FeedRepliesOfManyPostsStayWithinTheirBound)
{
    static_assert(1000 * largest_feed_item_bytes < 6'000'000);
    constexpr std::uint32_t posts = 120;
    constexpr std::uint32_t entries = 40;
    put_profile(std::nullopt);
    std::vector<std::string> ids;
    for (std::uint32_t i = 0; i < posts; ++i) ids.push_back("Post" + std::to_string(i));
    put_index(ids);
    put_directory(entries);
    ASSERT_EQ(error_of(Request::FollowPublisher{mallory_hex()}), "(answered)");

    // The envelope {"id":"1","result":...} and, on the page, the profile around the posts.
    constexpr std::size_t envelope = 32;
    const auto within = [](std::size_t items) { return items * (largest_feed_item_bytes + 1) + 1 + envelope; };
    const std::string home = reply(Request::GetFollowingFeed{});
    EXPECT_EQ(json::parse(home).at("result").as_array().size(), posts);
    EXPECT_LE(home.size(), within(posts));
    const std::string page = reply(Request::GetPublisherProfile{mallory_hex()});
    EXPECT_EQ(json::parse(page).at("result").at("posts").as_array().size(), posts);
    EXPECT_LE(page.size(), within(posts) + limits::bio_bytes + limits::display_name_bytes + 512);
    const std::string latest = reply(Request::GetLatestFeed{});
    EXPECT_EQ(json::parse(latest).at("result").as_array().size(), posts + entries);
    EXPECT_LE(latest.size(), within(posts + entries));
}

TEST_F(UnlockedService, AStuffedIndexIsCheckedOnceAcrossRequests)
{
    put_profile(std::nullopt);
    put_index({"Post1", "Post2", "Post3"}, /*junk=*/200);
    ASSERT_EQ(error_of(Request::FollowPublisher{mallory_hex()}), "(answered)");

    const auto before = contracts::header_signature_checks();
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(result_of(Request::GetFollowingFeed{}).as_array().size(), 3u);
        EXPECT_EQ(result_of(Request::GetPublisherProfile{mallory_hex()}).at("posts").as_array().size(), 3u);
        EXPECT_EQ(contracts::header_signature_checks() - before, 203u) << "after request " << request;
    }
    const auto dropped = capture.events_with("dropping remote post headers with an invalid signature");
    ASSERT_EQ(dropped.size(), 6u) << "one line per read";
    for (const auto& line : dropped) EXPECT_EQ(line.field("dropped"), "200");
}

// Archived posts beside the live ones, many of the same second as live ones and as each other:
// each feed answers item for item what it answered through a sort of the whole archive, with
// no index to read, and again the same when it reads the same records once more.
TEST_F(UnlockedService, FeedsAnswerTheSameThroughTheIndexesAsThroughASort)
{
    put_profile(std::nullopt);
    std::vector<std::string> ids;
    for (std::uint32_t i = 0; i < 30; ++i) ids.push_back("Post" + std::to_string(i));
    put_index(ids);
    put_directory(40);
    ASSERT_EQ(error_of(Request::FollowPublisher{mallory_hex()}), "(answered)");
    std::vector<db::CachedRemotePost> archived;
    for (std::uint32_t i = 0; i < 300; ++i) {
        // Every third one by the followed publisher, no longer in their index.
        kestrune_types::PublicKey author = mallory.public_key();
        if (i % 3 != 0) author[0] ^= static_cast<std::uint8_t>(1 + i % 7);
        archived.push_back({numbered(i, 0xA0), author, "Archived " + std::to_string(i % 7), "Archived title", "s",
                            "Archived" + std::to_string((i * 7919) % 301), 1700000000 + i % 9});
    }
    ASSERT_TRUE(checked(delegate.store->cache_remote_posts(archived, 1)).empty());

    const auto answers = [&] {
        return std::vector{reply(Request::GetFollowingFeed{}), reply(Request::GetLatestFeed{}),
                           reply(Request::GetPublisherProfile{mallory_hex()})};
    };
    // The first round archives what each view read live, which the next views then list: the
    // directory's entries are the followed publisher's too.
    (void)answers();
    const auto through_indexes = answers();
    EXPECT_EQ(json::parse(through_indexes[0]).at("result").as_array().size(), 170u);
    EXPECT_EQ(json::parse(through_indexes[1]).at("result").as_array().size(), 370u);
    const auto again = answers();
    for (std::size_t view = 0; view < again.size(); ++view) {
        EXPECT_TRUE(again[view] == through_indexes[view]) << "read again, view " << view;
    }
    raw_sql(
        "DROP INDEX cached_remote_posts_by_time; DROP INDEX cached_remote_posts_by_author; "
        "DROP INDEX followed_publishers_by_time;");
    const auto through_a_sort = answers();
    for (std::size_t view = 0; view < through_a_sort.size(); ++view) {
        EXPECT_TRUE(through_a_sort[view] == through_indexes[view]) << "through a sort, view " << view;
    }
}

// The directory comes back whole at every Latest request: its entries are checked and
// archived by the first, and the later ones check and rewrite none of them.
TEST_F(UnlockedService, LatestChecksAndArchivesEachEntryOnce)
{
    put_directory(40);
    raw_sql(
        "CREATE TABLE rewrites (n); CREATE TRIGGER count_rewrites AFTER UPDATE ON cached_remote_posts "
        "BEGIN INSERT INTO rewrites VALUES (1); END;");
    const auto before = contracts::directory_entry_signature_checks();
    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(result_of(Request::GetLatestFeed{}).as_array().size(), 40u);
        EXPECT_EQ(contracts::directory_entry_signature_checks() - before, 40u) << "after request " << request;
        EXPECT_EQ(raw_sql("SELECT count(*) FROM cached_remote_posts"), "40");
        EXPECT_EQ(raw_sql("SELECT count(*) FROM rewrites"), "0");
    }
}

// Each Latest item shows its author's avatar: the own registered one for the own posts, the
// archived profile's for the others, none where the profile names none or is not archived;
// for the directory's entries as for the archive's posts, however many share an author.
TEST_F(UnlockedService, LatestShowsEachAuthorsAvatar)
{
    put_directory(3);
    const auto own = delegate.unlocked().keys.public_key();
    const freenet_keys::Hash32 own_avatar_id{7};
    ASSERT_TRUE(delegate.store->set_contract_registration("avatar", own_avatar_id, freenet_keys::Hash32{8}));
    auto author = [](std::uint8_t n) {
        kestrune_types::PublicKey key{};
        key.fill(n);
        return key;
    };
    ASSERT_TRUE(delegate.store->cache_remote_profile(mallory.public_key(), "M", "", std::string("MalloryAvatar"), 1));
    ASSERT_TRUE(delegate.store->cache_remote_profile(author(1), "A", "", std::string("AvatarA"), 1));
    ASSERT_TRUE(delegate.store->cache_remote_profile(author(2), "B", "", std::nullopt, 1));
    const struct {
        kestrune_types::PublicKey author;
        std::optional<std::string> avatar;
    } cases[] = {
        {author(1), "AvatarA"},
        {author(2), std::nullopt},  // a profile without an avatar
        {author(3), std::nullopt},  // no archived profile
        {own, freenet_keys::contract_id_text(own_avatar_id)},
        {mallory.public_key(), "MalloryAvatar"},  // also the directory's author
    };
    std::vector<db::CachedRemotePost> archived;
    for (std::uint32_t i = 0; i < 20; ++i) {
        const auto& row = cases[i % std::size(cases)];
        archived.push_back(
            {numbered(i, 0xA0), row.author, "Archived", "t", "s", "Archived" + std::to_string(i), 1700000000 + i});
    }
    ASSERT_TRUE(checked(delegate.store->cache_remote_posts(archived, 1)).empty());

    const auto items = result_of(Request::GetLatestFeed{}).as_array();
    ASSERT_EQ(items.size(), 23u);
    std::size_t directory_items = 0;
    for (const auto& value : items) {
        const auto& item = value.as_object();
        const auto key = kestrune::hex::decode_array<32>(item.at("author_pubkey").as_string());
        ASSERT_TRUE(key);
        if (std::string_view(item.at("post_contract_id").as_string()).starts_with("Directory")) ++directory_items;
        const auto& expected = std::find_if(std::begin(cases), std::end(cases), [&](const auto& row) {
                                   return row.author == *key;
                               })->avatar;
        EXPECT_EQ(item.at("author_avatar_freenet_key"), expected ? json::value(*expected) : json::value(nullptr))
            << item.at("post_contract_id");
        EXPECT_EQ(item.at("is_own").as_bool(), *key == own);
    }
    EXPECT_EQ(directory_items, 3u);
}

// What a user publishes within the limits is what readers take; beyond them it is refused
// before anything is stored or sent.
TEST_F(UnlockedService, OwnPostsAndProfileBeyondTheLimitsAreRefused)
{
    const std::string title = std::string(limits::title_bytes - 2, 't') + "\"";  // the quote takes two
    const auto published = result_of(Request::PublishPost{title, std::string(limits::summary_bytes, 's'), "# Post"});
    ASSERT_TRUE(published.at("network_synced").as_bool());
    const auto own_key = kestrune::hex::encode(delegate.unlocked().keys.public_key());
    const auto posts = result_of(Request::GetPublisherProfile{own_key}).at("posts").as_array();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].at("title").as_string(), title);

    const auto profile_before = checked(delegate.store->get_profile());
    const std::string large_avatar = "data:image/png;base64," + std::string((limits::avatar_bytes + 3) / 3 * 4, 'A');
    const struct {
        Request::Kind request;
        std::string error;
    } cases[] = {
        {Request::PublishPost{title + "t", "s", "m"}, "title is too long: 1 KiB at most"},
        {Request::PublishPost{"t", std::string(limits::summary_bytes + 1, 's'), "m"},
         "summary is too long: 4 KiB at most"},
        {Request::PublishPost{"t", "s", std::string(limits::body_bytes + 1, 'm')},
         "markdown is too long: 16 MiB at most"},
        {Request::UpdateProfile{std::string(limits::display_name_bytes + 1, 'n'), "b", std::nullopt},
         "display_name is too long: 256 bytes at most"},
        {Request::UpdateProfile{"n", std::string(limits::bio_bytes + 1, 'b'), std::nullopt},
         "bio is too long: 64 KiB at most"},
        {Request::UpdateProfile{"n", "b", large_avatar}, "avatar image is too large: 8 MiB at most"},
        // The text "<html>" under an image's media type.
        {Request::UpdateProfile{"n", "b", "data:image/png;base64,PGh0bWw+"},
         "avatar image is not a PNG, JPEG, GIF or WebP image"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.request), c.error);
    EXPECT_EQ(checked(delegate.store->list_posts()).size(), 1u);
    EXPECT_EQ(checked(delegate.store->get_profile()), profile_before);
}

// A publication's directory entry follows only once its contract id is recorded: a store that
// refuses the record fails the request, and the directory gains nothing; once it records, the
// entry is listed under the recorded id.
TEST_F(UnlockedService, APublicationIsListedOnlyOnceItsContractIdIsRecorded)
{
    raw_sql(
        "CREATE TRIGGER refuse_contract_ids BEFORE UPDATE OF post_contract_id ON posts "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_NE(error_of(Request::PublishPost{"Refused", "s", "m"}), "(answered)");
    EXPECT_TRUE(result_of(Request::GetLatestFeed{}).as_array().empty());

    raw_sql("DROP TRIGGER refuse_contract_ids");
    const auto published = result_of(Request::PublishPost{"Recorded", "s", "m"}).as_object();
    ASSERT_TRUE(published.at("network_synced").as_bool());
    const auto latest = result_of(Request::GetLatestFeed{}).as_array();
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].at("post_contract_id"), published.at("post_contract_id"));
    EXPECT_TRUE(latest[0].at("is_own").as_bool());

    const auto posts = result_of(Request::ListPosts{}).as_array();
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& post : posts) {
        const bool recorded = post.at("title") == "Recorded";
        EXPECT_EQ(post.at("post_contract_id"), recorded ? published.at("post_contract_id") : json::value(nullptr))
            << post.at("title");
    }
}

}  // namespace
}  // namespace kestrune_delegate::ipc

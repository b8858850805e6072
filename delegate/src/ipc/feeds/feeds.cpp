// The feeds: each reads the network first, archives what it read (the posts of one request in
// one transaction; a failed archive write is logged and the items still answered), then adds
// what the archive holds and the live step did not list. Network trouble is logged and never
// fails a feed; failed lookups in the store fail it where said.
#include "ipc/feeds/feeds.h"

#include "contracts/clock.h"
#include "contracts/contract_keys.h"
#include "contracts/post_publication.h"
#include "contracts/remote_reads.h"
#include "ipc/feeds/feed_items.h"
#include "ipc/protocol/display_name.h"
#include "ipc/protocol/json_text.h"
#include "limits/field_limits.h"
#include "log/log.h"

#include <kestrune/hex.h>

#include <boost/json/object.hpp>

#include <algorithm>
#include <map>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;
using kestrune::Result;
using kestrune_types::PublicKey;

const log::Logger logger{"kestrune_delegate::ipc"};

log::Field author_field(const PublicKey& author)
{
    return log::Field::display("author_pubkey", kestrune::hex::encode(author));
}

db::CachedRemotePost archived(const kestrune_types::PostMetadataHeader& header, const PublicKey& author,
                              std::string_view display_name)
{
    return db::CachedRemotePost{header.post_id,
                                author,
                                std::string(display_name),
                                header.title,
                                header.summary,
                                header.post_contract_id,
                                static_cast<std::int64_t>(header.published_at)};
}

db::CachedRemotePost archived(const kestrune_types::GlobalDirectoryEntry& entry)
{
    return db::CachedRemotePost{entry.post_id,
                                entry.author_pubkey,
                                entry.author_display_name,
                                entry.title,
                                entry.summary,
                                entry.post_contract_id,
                                static_cast<std::int64_t>(entry.published_at)};
}

// Failures come in two kinds: the whole call may fail, or it succeeds and returns the rows that
// could not be stored. Both are logged under the caller's message and neither reaches the caller,
// which goes on to answer with what it read.
void archive(db::LocalStore& store, const std::vector<db::CachedRemotePost>& posts, std::int64_t cached_at,
             std::string_view failure_message)
{
    auto cached = store.cache_remote_posts(posts, cached_at);
    if (!cached) logger.warn(failure_message, {log::Field::error(cached.error())});
    // After a failed call the loop runs over an empty list, so the error logged above is not
    // followed by row warnings. The conditional yields a temporary vector, which the range-for
    // keeps alive for the whole loop.
    for (const auto& failure : cached ? *cached : std::vector<db::RowFailure>{}) {
        logger.warn(failure_message, {log::Field::error(failure.error)});
    }
}

// The archive step of one author's posts.
void add_archived_posts_of(db::LocalStore& store, const PublicKey& author,
                           const std::optional<std::string>& avatar_freenet_key, bool is_own,
                           std::string_view failure_message, FeedCollector& feed)
{
    // Call this after the live items are in the feed, because the check below can only leave out
    // posts that the collector already knows.
    auto rows = store.list_cached_remote_posts_by_author(author);
    if (!rows) {
        logger.warn(failure_message, {author_field(author), log::Field::error(rows.error())});
        return;
    }
    for (const auto& row : *rows) {
        // Live posts archived a moment ago come back in these rows, so without the check they
        // would be listed twice. With A and B read live and A, B and C in the archive, only C is
        // added.
        if (!feed.seen(row.post_contract_id)) feed.add_archived(cached_post_feed_item(row, avatar_freenet_key, is_own));
    }
}

// The avatar shown beside an author's posts in the Latest feed: the own registered avatar, or
// the one of the author's archived profile. Looked up once per author and request, those of
// each step of the feed together in one read of the store.
class AuthorAvatars {
    using Avatars = std::map<PublicKey, std::optional<std::string>>;

public:
    // The key is kept by reference and must outlive this object; the avatar is taken over by
    // value.
    AuthorAvatars(db::LocalStore& store, const PublicKey& own_key, std::optional<std::string> own_avatar)
        : m_store(store), m_own_key(own_key), m_own_avatar(std::move(own_avatar))
    {
    }

    bool is_own(const PublicKey& author) const { return author == m_own_key; }

    // Looks up the authors not known yet of those records (anything with an author_pubkey)
    // that `shown` accepts.
    template <typename Records, typename Shown>
    Result<void> look_up(const Records& records, const Shown& shown)
    {
        // Iterators into the map serve as the slots to fill later; inserting into a std::map
        // leaves them valid.
        std::vector<Avatars::iterator> unknown;
        for (const auto& record : records) {
            if (!shown(record) || is_own(record.author_pubkey)) continue;
            // An author enters `unknown` only on first insertion, which covers both repeats within
            // these records and authors from an earlier call. For records by A, B, A with B
            // already known, only A is asked for.
            if (const auto [at, added] = m_known.try_emplace(record.author_pubkey); added) unknown.push_back(at);
        }
        if (unknown.empty()) return {};
        std::vector<PublicKey> authors;
        authors.reserve(unknown.size());
        for (const auto at : unknown) authors.push_back(at->first);
        auto avatar_keys = m_store.get_cached_remote_avatar_keys(authors);
        // On failure the authors just inserted stay in the map without an avatar and would count
        // as known in a later call, so the caller has to stop using this object; both callers end
        // the request.
        if (!avatar_keys) return std::move(avatar_keys).error();
        // Result i belongs to author i, which needs one result per key, in the order asked.
        for (std::size_t i = 0; i < unknown.size(); ++i) unknown[i]->second = std::move((*avatar_keys)[i]);
        return {};
    }

    // The avatar of an author looked up before.
    const std::optional<std::string>& of(const PublicKey& author) const
    {
        // The own key is tested first because look_up never puts it in the map. For another author
        // who was not looked up, `at` throws std::out_of_range.
        return is_own(author) ? m_own_avatar : m_known.at(author);
    }

private:
    db::LocalStore& m_store;
    const PublicKey& m_own_key;
    std::optional<std::string> m_own_avatar;
    Avatars m_known;
};

}  // namespace

// Works in three passes: fetch the posts of the followed publishers together, turn the successful
// results into live items and rows to archive, then fill in from the archive. Names and avatars
// come from the follow list, not from a fresh profile read.
Awaitable<Answer> followed_feed_items(Delegate& delegate)
{
    auto& unlocked = delegate.unlocked();
    auto& store = *delegate.store;
    // Taken once, before the network is awaited, so rows archived by this request share one time.
    const std::int64_t cached_at = archive_time();
    auto followed = store.list_followed_publishers();
    if (!followed) {
        logger.warn("reading followed publishers from local db failed", {log::Field::error(followed.error())});
        co_return json::value(json::array());
    }

    std::vector<PublicKey> publishers;
    publishers.reserve(followed->size());
    for (const auto& publisher : *followed) publishers.push_back(publisher.author_pubkey);
    // Results line up with `publishers`, and so with `followed`, by index; the loop below relies
    // on it.
    auto posts = co_await contracts::fetch_remote_posts_of_each(*unlocked.bridge, publishers);

    FeedCollector feed;
    std::vector<db::CachedRemotePost> fetched;
    for (std::size_t i = 0; i < followed->size(); ++i) {
        const auto& publisher = (*followed)[i];
        const auto& headers = posts[i];
        if (!headers) {
            logger.warn("fetching a followed publisher's posts failed - falling back to their cached posts",
                        {author_field(publisher.author_pubkey), log::Field::error(headers.error())});
            // Skips the live step for this publisher alone; the archive loop further down still
            // covers them.
            continue;
        }
        for (const auto& header : *headers) {
            fetched.push_back(archived(header, publisher.author_pubkey, publisher.display_name));
            feed.add_live(feed_item_json(header, publisher.author_pubkey, publisher.display_name,
                                         publisher.avatar_freenet_key, /*is_own=*/false));
        }
    }
    archive(store, fetched, cached_at, "caching a followed publisher's post failed");
    // Runs over the whole follow list, also over publishers whose fetch failed, and only once the
    // live items of all of them are in.
    for (const auto& publisher : *followed) {
        add_archived_posts_of(store, publisher.author_pubkey, publisher.avatar_freenet_key, /*is_own=*/false,
                              "reading cached posts for a followed publisher failed", feed);
    }
    co_return json::value(feed.take_sorted());
}

Awaitable<Answer> handle_get_latest_feed(Delegate& delegate)
{
    auto& unlocked = delegate.unlocked();
    auto& store = *delegate.store;
    const std::int64_t cached_at = archive_time();
    auto own_avatar = contracts::known_avatar_key(store);
    if (!own_avatar) co_return std::move(own_avatar).error();
    AuthorAvatars avatars(store, unlocked.keys.public_key(), std::move(*own_avatar));

    FeedCollector feed;
    auto entries = co_await contracts::fetch_global_directory(*unlocked.bridge);
    if (entries) {
        std::vector<db::CachedRemotePost> fetched;
        fetched.reserve(entries->size());
        for (const auto& entry : *entries) fetched.push_back(archived(entry));
        // Archived before the avatar lookup, so the entries are kept even when that lookup ends
        // the request.
        archive(store, fetched, cached_at, "caching a global directory entry failed");
        if (auto known = avatars.look_up(*entries, [](const auto&) { return true; }); !known) {
            co_return std::move(known).error();
        }
        for (const auto& entry : *entries) {
            feed.add_live(feed_item_json(entry, avatars.of(entry.author_pubkey), avatars.is_own(entry.author_pubkey)));
        }
    } else {
        logger.warn("fetching the global directory failed - falling back to cached posts",
                    {log::Field::error(entries.error())});
    }

    auto rows = store.list_cached_remote_posts();
    if (!rows) {
        logger.warn("reading cached posts for the Latest feed failed", {log::Field::error(rows.error())});
        co_return json::value(feed.take_sorted());
    }
    // The lookup and the loop share this test: it spares the store authors whose posts are all
    // listed live, and it keeps the loop from asking `of` for an author that was never looked up,
    // which would throw.
    const auto unseen = [&](const db::CachedRemotePost& row) { return !feed.seen(row.post_contract_id); };
    if (auto known = avatars.look_up(*rows, unseen); !known) co_return std::move(known).error();
    for (const auto& row : *rows) {
        if (unseen(row)) {
            feed.add_archived(
                cached_post_feed_item(row, avatars.of(row.author_pubkey), avatars.is_own(row.author_pubkey)));
        }
    }
    co_return json::value(feed.take_sorted());
}

// `request` is a reference read again after the awaits, so it has to stay alive until the answer
// is ready. The profile is settled first, live or archived, because its name and avatar go on the
// post items read afterwards.
Awaitable<Answer> handle_get_publisher_profile(Delegate& delegate, const Request::GetPublisherProfile& request)
{
    auto author = kestrune::hex::decode_array<32>(request.author_pubkey);
    if (!author) co_return std::move(author).error();
    auto& unlocked = delegate.unlocked();
    auto& store = *delegate.store;
    const std::int64_t cached_at = archive_time();
    const bool is_own = *author == unlocked.keys.public_key();

    std::optional<db::CachedRemoteProfile> profile;
    // Three outcomes: an error is logged, a result without a profile passes silently, and a found
    // profile is used. The first two leave `profile` empty and lead to the archive.
    auto live = co_await contracts::fetch_remote_profile(*unlocked.bridge, *author);
    if (!live) {
        logger.warn("fetching remote profile failed - falling back to cache if available",
                    {author_field(*author), log::Field::error(live.error())});
    } else if (const auto& fetched = *live) {
        profile = db::CachedRemoteProfile{fetched->title, fetched->description, fetched->avatar_freenet_key};
        if (auto cached = store.cache_remote_profile(*author, profile->display_name, profile->bio,
                                                     profile->avatar_freenet_key, cached_at);
            !cached) {
            logger.warn("caching remote profile failed", {log::Field::error(cached.error())});
        }
    }
    if (!profile) {
        auto archived_profile = store.get_cached_remote_profile(*author);
        if (!archived_profile) co_return std::move(archived_profile).error();
        // Without a profile from either source the request ends here, even if posts of this author
        // are archived.
        if (!*archived_profile) co_return Error("no publisher profile found for that pubkey");
        profile = std::move(*archived_profile);
        // Fitted as a live one is: an older version may have archived a longer one.
        limits::cut(profile->display_name, limits::display_name_bytes);
        limits::cut(profile->bio, limits::bio_bytes);
        // The texts above are shortened, but a key that fails this test is dropped whole and the
        // page goes out without an avatar.
        if (profile->avatar_freenet_key && !limits::can_name_a_contract(*profile->avatar_freenet_key)) {
            profile->avatar_freenet_key.reset();
        }
    }
    // Applied after both sources have joined, so a live and an archived profile get the same
    // treatment; items, archived posts and the answer share the result.
    const std::string display_name = display_name_or_fallback(profile->display_name);

    auto followed = store.list_followed_publishers();
    // Unlike in the Home feed, which answers an empty list, an unreadable follow list is an error
    // here, since `is_following` could not be answered.
    if (!followed) co_return std::move(followed).error();
    const bool is_following = std::any_of(followed->begin(), followed->end(),
                                          [&](const auto& row) { return row.author_pubkey == *author; });

    FeedCollector feed;
    auto headers = co_await contracts::fetch_remote_posts(*unlocked.bridge, *author);
    if (headers) {
        std::vector<db::CachedRemotePost> fetched;
        fetched.reserve(headers->size());
        for (const auto& header : *headers) fetched.push_back(archived(header, *author, display_name));
        archive(store, fetched, cached_at, "caching a publisher's post failed");
        for (const auto& header : *headers) {
            feed.add_live(feed_item_json(header, *author, display_name, profile->avatar_freenet_key, is_own));
        }
    } else {
        logger.warn("fetching this publisher's posts failed - falling back to cache",
                    {author_field(*author), log::Field::error(headers.error())});
    }
    // Also runs when the fetch failed; the archive then supplies the whole list of posts.
    add_archived_posts_of(store, *author, profile->avatar_freenet_key, is_own,
                          "reading cached posts for a publisher's profile failed", feed);

    co_return json::value(json::object{{"author_pubkey", request.author_pubkey},
                                       {"avatar_freenet_key", text_or_null(profile->avatar_freenet_key)},
                                       {"bio", profile->bio},
                                       {"display_name", display_name},
                                       {"is_following", is_following},
                                       {"is_own", is_own},
                                       {"posts", feed.take_sorted()}});
}

}  // namespace kestrune_delegate::ipc

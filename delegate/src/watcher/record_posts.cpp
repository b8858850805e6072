/*
 * Turns sightings of followed publishers' posts into archive rows, notification claims and pushed
 * events. Each header becomes a row whose digest is looked up in RecordedPosts, and known rows
 * skip the store. The others are archived, then claimed, and events go out for new claims alone,
 * after both store calls. Each return of the main overload comes after the digests are handed back
 * to RecordedPosts. The vectors seen, digests and source run in parallel, and the store's results
 * use the same index.
 */
#include "watcher/record_posts.h"

#include "log/log.h"
#include "watcher/logger.h"

#include <kestrune/hex.h>

#include <chrono>

namespace kestrune_delegate::watcher {
namespace {

// Whole seconds since the Unix epoch; 0 on a clock that reads earlier.
std::int64_t now_or_zero()
{
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace

boost::json::object new_post_event(const kestrune_types::PostMetadataHeader& header,
                                   const db::FollowedPublisherRow& follow)
{
    // Members in ascending order of their keys, as every object the service builds.
    boost::json::object event;
    event["author_display_name"] = follow.display_name;
    event["author_pubkey"] = kestrune::hex::encode(follow.author_pubkey);
    event["event"] = "new_post";
    event["post_contract_id"] = header.post_contract_id;
    event["post_id"] = kestrune::hex::encode(header.post_id);
    event["published_at"] = header.published_at;
    event["summary"] = header.summary;
    event["title"] = header.title;
    return event;
}

bool RecordedPosts::contains(const db::PublicKey& publisher, const Digest& row) const
{
    const auto found = m_rows.find(publisher);
    return found != m_rows.end() && found->second.contains(row);
}

void RecordedPosts::recorded(const db::PublicKey& publisher, std::set<Digest> rows, bool whole_index)
{
    auto& kept = m_rows[publisher];
    if (whole_index) {
        // Replacing the set forgets rows that have left the index; should one come back, it goes
        // to the store again.
        kept = std::move(rows);
    } else {
        // Takes over the digests not yet kept; duplicates stay behind in `rows` and go with it.
        kept.merge(rows);
    }
}

void RecordedPosts::keep_only(const std::set<db::PublicKey>& followed)
{
    std::erase_if(m_rows, [&](const auto& publisher) { return !followed.contains(publisher.first); });
}

void record_posts(db::LocalStore& store, const push::PushSender& push, const std::vector<Sighting>& sightings,
                  bool announce)
{
    // With an empty memory every header goes to the store, and what the call learns is dropped on
    // return.
    RecordedPosts none;
    record_posts(store, push, none, sightings, announce);
}

void record_posts(db::LocalStore& store, const push::PushSender& push, RecordedPosts& recorded,
                  const std::vector<Sighting>& sightings, bool announce)
{
    const std::int64_t now = now_or_zero();
    // The rows not recorded in full before, with the sighting and header each comes from.
    std::vector<db::CachedRemotePost> seen;
    std::vector<RecordedPosts::Digest> digests;
    std::vector<std::pair<std::size_t, std::size_t>> source;
    // One set per sighting, holding both the rows found known and those recorded by this call.
    std::vector<std::set<RecordedPosts::Digest>> in_full(sightings.size());
    for (std::size_t s = 0; s < sightings.size(); ++s) {
        const auto& [follow, headers, whole_index] = sightings[s];
        for (std::size_t h = 0; h < headers.size(); ++h) {
            const auto& header = headers[h];
            db::CachedRemotePost row{header.post_id,
                                     follow.author_pubkey,
                                     follow.display_name,
                                     header.title,
                                     header.summary,
                                     header.post_contract_id,
                                     static_cast<std::int64_t>(header.published_at)};
            // Computed while `row` is still whole, as it is moved into `seen` below.
            const auto digest = db::ArchivedRows::digest_of(row);
            if (recorded.contains(follow.author_pubkey, digest)) {
                // Known rows must be carried along: a whole index replaces the publisher's set, so
                // a row left out here would cost store calls again at the next sighting.
                in_full[s].insert(digest);
                continue;
            }
            seen.push_back(std::move(row));
            digests.push_back(digest);
            source.emplace_back(s, h);
        }
    }
    // Sorts the outcome back by sighting: if source[2] is {1, 0} and row 2 was recorded in full,
    // digests[2] joins in_full[1]. The sets are moved out at the end, so this may run only once
    // per call.
    const auto remember = [&](const std::vector<bool>& recorded_in_full) {
        for (std::size_t k = 0; k < seen.size(); ++k) {
            if (recorded_in_full[k]) in_full[source[k].first].insert(digests[k]);
        }
        for (std::size_t s = 0; s < sightings.size(); ++s) {
            recorded.recorded(sightings[s].follow.author_pubkey, std::move(in_full[s]), sightings[s].whole_index);
        }
    };
    if (seen.empty()) {
        // The empty vector is never indexed, as `seen` has no rows. The call still matters: it
        // drops remembered rows that are gone from a whole index.
        remember({});
        return;
    }

    // Each row is recorded in full once archived and claimed; one that failed either is
    // tried again at its next sighting.
    std::vector<bool> recorded_in_full(seen.size(), false);
    auto cached = store.cache_remote_posts(seen, now);
    if (!cached) logger.warn("caching a watched publisher's post failed", {log::Field::error(cached.error())});
    // A failure of the whole call marks every row as not archived; otherwise single failures clear
    // their own row. With three rows and a failure of row 1, this ends as true, false, true.
    std::vector<bool> archived(seen.size(), cached.has_value());
    for (const auto& failure : cached ? *cached : std::vector<db::RowFailure>{}) {
        logger.warn("caching a watched publisher's post failed", {log::Field::error(failure.error)});
        archived[failure.row] = false;
    }
    // Unclaimed while nobody would see the event: a later sighting announces it.
    if (announce && push.receiver_count() == 0) {
        // Still all false, so these rows, though perhaps archived, stay unknown and return to the
        // store at the next sighting.
        remember(recorded_in_full);
        return;
    }
    // Rows whose archiving failed are claimed too, so they can be announced now. They are not
    // remembered, and a later sighting tries the archive again.
    auto claimed = store.claim_post_notifications(seen, now);
    if (!claimed) {
        logger.warn("recording a post notification claim failed", {log::Field::error(claimed.error())});
        remember(recorded_in_full);
        return;
    }
    // Starts from the archive result and loses the rows whose claim failed, which leaves those
    // that passed both steps.
    recorded_in_full = archived;
    for (const auto& failure : claimed->failed) {
        logger.warn("recording a post notification claim failed", {log::Field::error(failure.error)});
        recorded_in_full[failure.row] = false;
    }
    remember(recorded_in_full);
    if (!announce) return;
    // Events follow the order of the sightings and of the headers within each.
    for (std::size_t k = 0; k < seen.size(); ++k) {
        if (!claimed->claimed[k]) continue;
        const auto& [s, h] = source[k];
        const auto& follow = sightings[s].follow;
        const auto& header = sightings[s].headers[h];
        logger.info("new post from a followed publisher - notifying",
                    {log::Field::text("publisher", follow.display_name), log::Field::text("title", header.title)});
        push.send(new_post_event(header, follow));  // a page gone meanwhile just misses it
    }
}

void record_posts(db::LocalStore& store, const push::PushSender& push, const db::FollowedPublisherRow& follow,
                  const std::vector<kestrune_types::PostMetadataHeader>& headers, bool announce)
{
    // `whole_index` keeps its default of true, which changes nothing here because the overload
    // called starts from an empty memory.
    record_posts(store, push, {Sighting{follow, headers}}, announce);
}

}  // namespace kestrune_delegate::watcher

#include "watcher/record_posts.h"

#include "log/log.h"

#include <kestrune/hex.h>

#include <chrono>

namespace kestrune_delegate::watcher {
namespace {

const log::Logger logger{"kestrune_delegate::watcher"};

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

void record_posts(db::LocalStore& store, const push::PushSender& push, const std::vector<Sighting>& sightings,
                  bool announce)
{
    const std::int64_t now = now_or_zero();
    std::vector<db::CachedRemotePost> seen;
    for (const auto& [follow, headers] : sightings) {
        for (const auto& header : headers) {
            seen.push_back({header.post_id, follow.author_pubkey, follow.display_name, header.title, header.summary,
                            header.post_contract_id, static_cast<std::int64_t>(header.published_at)});
        }
    }
    if (seen.empty()) return;
    auto cached = store.cache_remote_posts(seen, now);
    if (!cached) logger.warn("caching a watched publisher's post failed", {log::Field::error(cached.error())});
    for (const auto& failure : cached ? *cached : std::vector<db::RowFailure>{}) {
        logger.warn("caching a watched publisher's post failed", {log::Field::error(failure.error)});
    }
    // Unclaimed while nobody would see the event: a later sighting announces it.
    if (announce && push.receiver_count() == 0) return;
    auto claimed = store.claim_post_notifications(seen, now);
    if (!claimed) {
        logger.warn("recording a post notification claim failed", {log::Field::error(claimed.error())});
        return;
    }
    for (const auto& failure : claimed->failed) {
        logger.warn("recording a post notification claim failed", {log::Field::error(failure.error)});
    }
    if (!announce) return;
    auto is_new = claimed->claimed.begin();
    for (const auto& [follow, headers] : sightings) {
        for (const auto& header : headers) {
            if (!*is_new++) continue;
            logger.info("new post from a followed publisher - notifying",
                        {log::Field::text("publisher", follow.display_name), log::Field::text("title", header.title)});
            push.send(new_post_event(header, follow));  // a page gone meanwhile just misses it
        }
    }
}

void record_posts(db::LocalStore& store, const push::PushSender& push, const db::FollowedPublisherRow& follow,
                  const std::vector<kestrune_types::PostMetadataHeader>& headers, bool announce)
{
    record_posts(store, push, {Sighting{follow, headers}}, announce);
}

}  // namespace kestrune_delegate::watcher

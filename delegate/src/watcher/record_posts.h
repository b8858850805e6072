// Recording the post headers the watcher sees: every header is archived; a header is
// announced as a `new_post` event at most once, and only while a page is connected.
#pragma once

#include "db/local_store.h"
#include "push/push_channel.h"

#include <kestrune_types/records.h>

#include <boost/json/object.hpp>

#include <vector>

namespace kestrune_delegate::watcher {

// The headers one read of a followed publisher's index gave.
struct Sighting {
    db::FollowedPublisherRow follow;
    std::vector<kestrune_types::PostMetadataHeader> headers;
};

// Archives each header (the follow's key and display name as author) and claims it in the
// store, all archive writes in one transaction and all claims in another. With `announce` off
// every claim is silent. With it on, nothing is claimed while no page is connected (a later
// sighting announces the post), and a claim that is new sends the post's `new_post` event once
// the claims are committed. Store failures are logged: an archive that cannot be written keeps
// no post from its claim, claims that cannot be recorded stay unannounced, so a later sighting
// can try again.
void record_posts(db::LocalStore& store, const push::PushSender& push, const std::vector<Sighting>& sightings,
                  bool announce);
void record_posts(db::LocalStore& store, const push::PushSender& push, const db::FollowedPublisherRow& follow,
                  const std::vector<kestrune_types::PostMetadataHeader>& headers, bool announce);

// The pushed event of one new post, its author named by the follow.
boost::json::object new_post_event(const kestrune_types::PostMetadataHeader& header,
                                   const db::FollowedPublisherRow& follow);

}  // namespace kestrune_delegate::watcher

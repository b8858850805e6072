// Recording the post headers the watcher sees: every header is archived; a header is
// announced as a `new_post` event at most once, and only while a page is connected. What was
// recorded in full once (archived and claimed) is remembered per publisher, so that the same
// header seen again, at every poll, costs no store call.
#pragma once

#include "db/archived_rows.h"
#include "db/local_store.h"
#include "push/push_channel.h"

#include <kestrune_types/records.h>

#include <boost/json/object.hpp>

#include <map>
#include <set>
#include <vector>

namespace kestrune_delegate::watcher {

// The headers one read of a followed publisher's index gave.
struct Sighting {
    db::FollowedPublisherRow follow;
    std::vector<kestrune_types::PostMetadataHeader> headers;
    // False for a pushed update, which lists only what the node lacked: what the publisher's
    // earlier sightings recorded stays remembered.
    bool whole_index = true;
};

// The archive rows the watcher recorded in full, per publisher: those of the publisher's last
// whole index and of the updates since. A row is known by the digest of its values, so a
// header that changed, or a follow renamed since, is recorded again. Not thread-safe: the
// watcher's task alone uses it.
class RecordedPosts {
public:
    using Digest = db::ArchivedRows::Digest;  // of ArchivedRows::digest_of

    bool contains(const db::PublicKey& publisher, const Digest& row) const;
    // What the publisher's sighting recorded in full, including the rows it found known.
    void recorded(const db::PublicKey& publisher, std::set<Digest> rows, bool whole_index);
    // Forgets the publishers not among `followed`.
    void keep_only(const std::set<db::PublicKey>& followed);

private:
    std::map<db::PublicKey, std::set<Digest>> m_rows;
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
// The same for the rows not in `recorded`, which learns what this call recorded in full.
void record_posts(db::LocalStore& store, const push::PushSender& push, RecordedPosts& recorded,
                  const std::vector<Sighting>& sightings, bool announce);
void record_posts(db::LocalStore& store, const push::PushSender& push, const db::FollowedPublisherRow& follow,
                  const std::vector<kestrune_types::PostMetadataHeader>& headers, bool announce);

// The pushed event of one new post, its author named by the follow.
boost::json::object new_post_event(const kestrune_types::PostMetadataHeader& header,
                                   const db::FollowedPublisherRow& follow);

}  // namespace kestrune_delegate::watcher

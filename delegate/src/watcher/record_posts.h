// Recording the post headers the watcher sees: every header is archived; a header is
// announced as a `new_post` event at most once, and only while a page is connected.
#pragma once

#include "contracts/helpers.h"
#include "db/local_store.h"
#include "ipc/push_channel.h"

#include <kestrune_types/records.h>

#include <boost/json/object.hpp>

#include <vector>

namespace kestrune_delegate::watcher {

// Lower-case hexadecimal text, high nibble first: the text of keys and ids in events.
using contracts::hex_encode;

// Archives each header (the follow's key and display name as author) and claims it in the
// store. With `announce` off every claim is silent. With it on, nothing is claimed while no
// page is connected (a later sighting announces the post), and a claim that is new sends the
// post's `new_post` event. Store failures are logged; the batch goes on.
void record_posts(db::LocalStore& store, const ipc::PushSender& push, const db::FollowedPublisherRow& follow,
                  const std::vector<kestrune_types::PostMetadataHeader>& headers, bool announce);

// The pushed event of one new post, its author named by the follow.
boost::json::object new_post_event(const kestrune_types::PostMetadataHeader& header,
                                   const db::FollowedPublisherRow& follow);

}  // namespace kestrune_delegate::watcher

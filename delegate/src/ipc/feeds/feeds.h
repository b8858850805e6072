// The feeds of other publishers' posts: the Home feed of the followed publishers, the Latest
// feed of the whole network, and one publisher's page with its posts. Each reads live, archives
// what it read, then adds the archived posts that the live step did not list, so that it
// answers from the archive alone when the node cannot be reached.
//
// Every item is at most largest_feed_item_bytes (feed_items.h), so the largest answers are:
// - Home: one item per post that a followed publisher's index lists or the archive holds of
//   them;
// - Latest: one item per directory entry (1000 at most) and per other archived post;
// - a publisher's page: one item per post of theirs, plus the profile: its bio (64 KiB at
//   most), display name and avatar key, and some 150 bytes around them.
#pragma once

#include "ipc/protocol/request.h"
#include "ipc/state/delegate.h"

namespace kestrune_delegate::ipc {

// The Home feed (`get_following_feed`): the posts of every followed publisher, the user's own
// not among them.
Awaitable<Answer> followed_feed_items(Delegate& delegate);
// The Latest feed: the network-wide directory and every archived post.
Awaitable<Answer> handle_get_latest_feed(Delegate& delegate);
Awaitable<Answer> handle_get_publisher_profile(Delegate& delegate, const Request::GetPublisherProfile& request);

}  // namespace kestrune_delegate::ipc

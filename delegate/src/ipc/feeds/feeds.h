// The feeds of other publishers' posts: the Home feed of the followed publishers, the Latest
// feed of the whole network, and one publisher's page with its posts. Each reads live, archives
// what it read, then adds the archived posts that the live step did not list, so that it
// answers from the archive alone when the node cannot be reached.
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

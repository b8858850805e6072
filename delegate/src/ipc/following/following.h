// Following other publishers: a publisher is followed only once its verified profile was read
// from the network (the one operation that fails when the node cannot be reached); each
// change nudges the post watcher.
#pragma once

#include "ipc/protocol/request.h"
#include "ipc/state/delegate.h"

namespace kestrune_delegate::ipc {

Awaitable<Answer> handle_follow_publisher(Delegate& delegate, const Request::FollowPublisher& request);
Answer handle_unfollow_publisher(Delegate& delegate, const Request::UnfollowPublisher& request);
Answer handle_list_followed_publishers(Delegate& delegate);

}  // namespace kestrune_delegate::ipc

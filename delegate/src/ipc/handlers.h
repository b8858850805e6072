// The handlers of the thirteen operations that need the unlocked identity: the user's own
// posts and profile, following, and the network views. Each takes the request service's
// state, which the caller holds locked for the whole call, network round trips included, and
// yields the answer or an error whose outermost message becomes the reply's `error`.
//
// Network failures never fail a request here, except in follow_publisher: publication keeps
// the local change and reports `network_synced` / `network_error`; views fall back to the
// local archive and log a warning. Malformed ids fail before anything is read or written.
#pragma once

#include "ipc/state/delegate.h"
#include "ipc/protocol/request.h"

#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace kestrune_delegate::ipc {

using Answer = kestrune::Result<boost::json::value>;

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

// Own posts: newest first, one by id, and a new post stored locally first, then published
// (body, content index, and only after those the directory entry).
Answer handle_list_posts(Delegate& delegate);
Answer handle_get_post(Delegate& delegate, const Request::GetPost& request);
Awaitable<Answer> handle_publish_post(Delegate& delegate, const Request::PublishPost& request);

// Own profile, with the avatar as a data URL. An update stores the profile locally, publishes
// a new avatar when one is given, then the profile.
Answer handle_get_profile(Delegate& delegate);
Awaitable<Answer> handle_update_profile(Delegate& delegate, const Request::UpdateProfile& request);
// The stored display name when it holds more than white space, else "Untitled Publication".
kestrune::Result<std::string> own_display_name(Delegate& delegate);

// Following: a publisher is followed only once its verified profile was read from the network.
Awaitable<Answer> handle_follow_publisher(Delegate& delegate, const Request::FollowPublisher& request);
Answer handle_unfollow_publisher(Delegate& delegate, const Request::UnfollowPublisher& request);
Answer handle_list_followed_publishers(Delegate& delegate);

// The network views: read live, archive what was read, then add the archived posts that the
// live step did not list. They answer from the archive alone when the node cannot be reached.
// The Home feed: the posts of every followed publisher, the user's own not among them.
Awaitable<Answer> followed_feed_items(Delegate& delegate);
// The Latest feed: the network-wide directory and every archived post.
Awaitable<Answer> handle_get_latest_feed(Delegate& delegate);
Awaitable<Answer> handle_get_publisher_profile(Delegate& delegate, const Request::GetPublisherProfile& request);
// One post body and one avatar image; the archived copy when the network has none to give.
Awaitable<Answer> handle_get_remote_post(Delegate& delegate, const Request::GetRemotePost& request);
Awaitable<Answer> handle_get_remote_avatar(Delegate& delegate, const Request::GetRemoteAvatar& request);

}  // namespace kestrune_delegate::ipc

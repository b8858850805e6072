// The handlers of the thirteen operations that need the unlocked identity: the user's own
// posts and profile, following, and the network views. Each takes the request service's
// state, which the caller holds locked for the whole call, network round trips included, and
// yields the answer or an error whose outermost message becomes the reply's `error`.
//
// Network failures never fail a request here, except in follow_publisher: publication keeps
// the local change and reports `network_synced` / `network_error`; views fall back to the
// local archive and log a warning. Malformed ids fail before anything is read or written.
#pragma once

#include "ipc/delegate.h"
#include "ipc/request.h"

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

// Own profile, with the avatar as a data URL. An update stores the profile locally, publishes
// a new avatar when one is given, then the profile.
Answer handle_get_profile(Delegate& delegate);
// The stored display name when it holds more than white space, else "Untitled Publication".
kestrune::Result<std::string> own_display_name(Delegate& delegate);

// Following: a publisher is followed only once its verified profile was read from the network.
Answer handle_unfollow_publisher(Delegate& delegate, const Request::UnfollowPublisher& request);
Answer handle_list_followed_publishers(Delegate& delegate);


}  // namespace kestrune_delegate::ipc

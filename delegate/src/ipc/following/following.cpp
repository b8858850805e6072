/*
 * Answers the requests to follow and unfollow a publisher and to list those followed. Following
 * reads the publisher's profile from the network and stores a copy of its name and avatar with the
 * follow time; unfollowing and listing use the local store alone. Both changes write the store
 * first and refresh the watcher only when that write succeeded.
 */
#include "ipc/following/following.h"

#include "contracts/clock.h"
#include "contracts/remote_reads.h"
#include "ipc/protocol/display_name.h"
#include "ipc/protocol/json_text.h"

#include <kestrune/hex.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;

}  // namespace

Awaitable<Answer> handle_follow_publisher(Delegate& delegate, const Request::FollowPublisher& request)
{
    auto author = kestrune::hex::decode_array<32>(request.author_pubkey);
    if (!author) co_return std::move(author).error();
    auto& unlocked = delegate.unlocked();
    if (*author == unlocked.keys.public_key()) {
        co_return Error("that's your own publication - you're already in your own Home feed");
    }
    // A failed read and a successful read without a profile are told apart: the first reports the
    // network error with context, the second that no profile was found for the key. Neither stores
    // anything.
    auto profile = co_await contracts::fetch_remote_profile(*unlocked.bridge, *author);
    if (!profile) co_return std::move(profile).error().context("looking up that publisher's profile on the network");
    if (!*profile) {
        co_return Error(
            "no publisher profile found for that pubkey - double check it's correct and that publisher "
            "has actually published something");
    }
    // The clock is read after the network answers and before the write, so an unusable time leaves
    // no row.
    auto followed_at = request_time();
    if (!followed_at) co_return std::move(followed_at).error();
    const std::string display_name = display_name_or_fallback((*profile)->title);
    // The fallback name is what is stored, so the Home feed and the follow list show the same name
    // as this answer. The bio is answered but not stored.
    if (auto stored = delegate.store->follow_publisher(*author, display_name, (*profile)->avatar_freenet_key,
                                                       *followed_at);
        !stored) {
        co_return std::move(stored).error();
    }
    unlocked.watcher.refresh();  // the watcher subscribes to the new publisher at once
    co_return json::value(json::object{{"author_pubkey", request.author_pubkey},
                                       {"avatar_freenet_key", text_or_null((*profile)->avatar_freenet_key)},
                                       {"bio", (*profile)->description},
                                       {"display_name", display_name},
                                       {"followed_at", *followed_at}});
}

Answer handle_unfollow_publisher(Delegate& delegate, const Request::UnfollowPublisher& request)
{
    auto author = kestrune::hex::decode_array<32>(request.author_pubkey);
    if (!author) return std::move(author).error();
    // Ending here on a store error leaves the watcher's subscriptions untouched.
    if (auto removed = delegate.store->unfollow_publisher(*author); !removed) return std::move(removed).error();
    delegate.unlocked().watcher.refresh();  // the watcher rebuilds its subscriptions without them
    return json::value(json::object{{"author_pubkey", request.author_pubkey}});
}

Answer handle_list_followed_publishers(Delegate& delegate)
{
    auto followed = delegate.store->list_followed_publishers();
    if (!followed) return std::move(followed).error();
    // Nobody followed gives an empty array, not an error.
    json::array answer;
    answer.reserve(followed->size());
    for (const auto& row : *followed) {
        answer.push_back(json::object{{"author_pubkey", kestrune::hex::encode(row.author_pubkey)},
                                      {"avatar_freenet_key", text_or_null(row.avatar_freenet_key)},
                                      {"display_name", row.display_name},
                                      {"followed_at", row.followed_at}});
    }
    return json::value(std::move(answer));
}

}  // namespace kestrune_delegate::ipc

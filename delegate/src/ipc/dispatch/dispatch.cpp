#include "ipc/dispatch/dispatch.h"

#include "ipc/feeds/feeds.h"
#include "ipc/following/following.h"
#include "ipc/own_posts/own_posts.h"
#include "ipc/own_profile/own_profile.h"
#include "ipc/protocol/json_text.h"
#include "ipc/remote_content/remote_content.h"
#include "ipc/status/status.h"
#include "ipc/unlock/unlock.h"

#include <optional>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;
using kestrune::Result;

Error not_available(std::string_view op) { return Error("`" + std::string(op) + "` is not available yet"); }

// The gated operations, once the identity is unlocked.
boost::asio::awaitable<Result<json::value>> handle_unlocked(Delegate& delegate, const Request& request)
{
    const auto& kind = request.kind;
    if (std::holds_alternative<Request::ListPosts>(kind)) co_return handle_list_posts(delegate);
    if (const auto* get_post = std::get_if<Request::GetPost>(&kind)) co_return handle_get_post(delegate, *get_post);
    if (const auto* publish = std::get_if<Request::PublishPost>(&kind)) {
        co_return co_await handle_publish_post(delegate, *publish);
    }
    if (std::holds_alternative<Request::GetProfile>(kind)) co_return handle_get_profile(delegate);
    if (const auto* update = std::get_if<Request::UpdateProfile>(&kind)) {
        co_return co_await handle_update_profile(delegate, *update);
    }
    if (const auto* follow = std::get_if<Request::FollowPublisher>(&kind)) {
        co_return co_await handle_follow_publisher(delegate, *follow);
    }
    if (const auto* unfollow = std::get_if<Request::UnfollowPublisher>(&kind)) {
        co_return handle_unfollow_publisher(delegate, *unfollow);
    }
    if (std::holds_alternative<Request::ListFollowedPublishers>(kind)) {
        co_return handle_list_followed_publishers(delegate);
    }
    if (std::holds_alternative<Request::GetFollowingFeed>(kind)) co_return co_await followed_feed_items(delegate);
    if (std::holds_alternative<Request::GetLatestFeed>(kind)) co_return co_await handle_get_latest_feed(delegate);
    if (const auto* publisher = std::get_if<Request::GetPublisherProfile>(&kind)) {
        co_return co_await handle_get_publisher_profile(delegate, *publisher);
    }
    if (const auto* post = std::get_if<Request::GetRemotePost>(&kind)) {
        co_return co_await handle_get_remote_post(delegate, *post);
    }
    if (const auto* avatar = std::get_if<Request::GetRemoteAvatar>(&kind)) {
        co_return co_await handle_get_remote_avatar(delegate, *avatar);
    }
    co_return not_available(request.op());
}

}  // namespace

boost::asio::awaitable<Result<json::value>> handle_request(Delegate& delegate, Request request)
{
    if (const auto* unlock = std::get_if<Request::Unlock>(&request.kind)) {
        co_return co_await handle_unlock(delegate, unlock->passphrase);
    }
    if (std::holds_alternative<Request::LockStatus>(request.kind)) co_return lock_status(delegate);
    if (std::holds_alternative<Request::GetNetworkStatus>(request.kind))
        co_return co_await get_network_status(delegate);
    if (delegate.locked()) co_return Error("delegate is locked - send `unlock` first");
    co_return co_await handle_unlocked(delegate, request);
}

boost::asio::awaitable<std::string> handle_message(std::string text, SharedDelegate& shared)
{
    auto envelope = parse_envelope(text);
    if (!envelope) co_return error_reply("unknown", "invalid request: " + envelope.error().message());

    const auto guard = co_await shared.mutex.lock();
    if (!guard) co_return error_reply(envelope->id, "request abandoned: its connection is ending");
    std::optional<Result<json::value>> answer;
    try {
        answer.emplace(co_await handle_request(shared.state, std::move(envelope->request)));
    } catch (const db::StorePoisoned& poisoned) {
        // The store refuses every operation from now on: say so at once instead of ending
        // each connection that asks.
        co_return error_reply(envelope->id, poisoned.what());
    }
    co_return *answer ? result_reply(envelope->id, **answer) : error_reply(envelope->id, answer->error().message());
}

}  // namespace kestrune_delegate::ipc

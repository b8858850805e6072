/*
 * Carries one text frame from parsing through the state's mutex to the handler of its kind and
 * back to a reply text. handle_message parses without the mutex, then holds it while
 * handle_request visits the request variant. The visit picks a gate_and_handle instance at compile
 * time, which asks the catalogue whether the kind may run while locked and then calls the matching
 * handle overload. Handlers may answer directly or through an awaitable; gate_and_handle brings
 * both forms to one Awaitable<Answer>.
 */
#include "ipc/dispatch/dispatch.h"

#include "ipc/feeds/feeds.h"
#include "ipc/following/following.h"
#include "ipc/own_posts/own_posts.h"
#include "ipc/own_profile/own_profile.h"
#include "ipc/protocol/catalogue.h"
#include "ipc/protocol/json_text.h"
#include "ipc/remote_content/remote_content.h"
#include "ipc/status/status.h"
#include "ipc/unlock/unlock.h"

#include <memory_resource>
#include <new>
#include <optional>
#include <type_traits>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;
using kestrune::Result;

// The handler of each request kind. handle_request visits Request::Kind with these overloads,
// so a kind without one here does not compile. Each runs with the state locked by the caller
// and, for the kinds the catalogue refuses while locked, only once the identity is unlocked.
Awaitable<Answer> handle(Delegate& delegate, const Request::Unlock& request)
{
    return handle_unlock(delegate, request.passphrase);
}
// Returns a bare JSON value, as this kind has no error to report; gate_and_handle converts it to
// an Answer.
json::value handle(Delegate& delegate, const Request::LockStatus&) { return handle_lock_status(delegate); }
Answer handle(Delegate& delegate, const Request::ListPosts&) { return handle_list_posts(delegate); }
Answer handle(Delegate& delegate, const Request::GetPost& request) { return handle_get_post(delegate, request); }
Awaitable<Answer> handle(Delegate& delegate, const Request::PublishPost& request)
{
    return handle_publish_post(delegate, request);
}
Answer handle(Delegate& delegate, const Request::GetProfile&) { return handle_get_profile(delegate); }
Awaitable<Answer> handle(Delegate& delegate, const Request::UpdateProfile& request)
{
    return handle_update_profile(delegate, request);
}
Awaitable<Answer> handle(Delegate& delegate, const Request::FollowPublisher& request)
{
    return handle_follow_publisher(delegate, request);
}
Answer handle(Delegate& delegate, const Request::UnfollowPublisher& request)
{
    return handle_unfollow_publisher(delegate, request);
}
Answer handle(Delegate& delegate, const Request::ListFollowedPublishers&)
{
    return handle_list_followed_publishers(delegate);
}
// The Home feed.
Awaitable<Answer> handle(Delegate& delegate, const Request::GetFollowingFeed&) { return followed_feed_items(delegate); }
Awaitable<Answer> handle(Delegate& delegate, const Request::GetLatestFeed&) { return handle_get_latest_feed(delegate); }
Awaitable<Answer> handle(Delegate& delegate, const Request::GetPublisherProfile& request)
{
    return handle_get_publisher_profile(delegate, request);
}
Awaitable<Answer> handle(Delegate& delegate, const Request::GetRemotePost& request)
{
    return handle_get_remote_post(delegate, request);
}
Awaitable<Answer> handle(Delegate& delegate, const Request::GetRemoteAvatar& request)
{
    return handle_get_remote_avatar(delegate, request);
}
Awaitable<json::value> handle(Delegate& delegate, const Request::GetNetworkStatus&)
{
    return handle_get_network_status(delegate);
}

// Tells gate_and_handle whether an overload's return type has to be awaited; false unless the
// specialization below matches.
template <typename T>
constexpr bool is_awaitable = false;
template <typename T>
constexpr bool is_awaitable<Awaitable<T>> = true;

// The gate, then the kind's handler, whose answer comes right away or awaited.
template <typename Kind>
Awaitable<Answer> gate_and_handle(Delegate& delegate, const Kind& request)
{
    // The catalogue entry is fixed per kind, while locked() is read on each call, under the mutex
    // the caller holds. The refusal comes before handle is called, so a refused kind's handler
    // does not even start.
    if (Catalogue<Kind>::while_locked == WhileLocked::refused && delegate.locked()) {
        co_return Error("delegate is locked - send `unlock` first");
    }
    auto answer = handle(delegate, request);
    // Has to be decided at compile time: co_await on a plain Answer or JSON value would not
    // compile, so the branch that does not fit the type is discarded.
    if constexpr (is_awaitable<decltype(answer)>) {
        co_return co_await std::move(answer);
    } else {
        co_return answer;
    }
}

}  // namespace

Awaitable<Answer> handle_request(Delegate& delegate, Request request)
{
    // Every instance returns the same type, as std::visit requires. The awaitable keeps references
    // into `request`, which is a by-value parameter and so stays in this frame until the await
    // below has finished.
    auto answer = std::visit([&](const auto& kind) { return gate_and_handle(delegate, kind); }, request.kind);
    co_return co_await std::move(answer);
}

Awaitable<std::optional<std::string>> handle_message(std::string_view text, SharedDelegate& shared,
                                                     std::pmr::memory_resource& memory)
{
    // Declared outside the try block so that the envelope outlives it; only the parsing is covered
    // by the catch, so a bad_alloc from a handler is not taken for a full `memory`.
    std::optional<Result<Envelope>> parsed;
    try {
        parsed.emplace(parse_envelope(text, memory));
    } catch (const std::bad_alloc&) {
        co_return std::nullopt;
    }
    auto& envelope = *parsed;
    if (!envelope) co_return error_reply("unknown", "invalid request: " + envelope.error().message());

    const auto guard = co_await shared.mutex.lock();
    // A guard that tests false does not hold the mutex, so the state must not be touched; the
    // reply needs only the envelope's id.
    if (!guard) co_return error_reply(envelope->id, "request abandoned: its connection is ending");
    std::optional<Result<json::value>> answer;
    try {
        // Only the request is moved out of the envelope; its id is still needed for each reply
        // below.
        answer.emplace(co_await handle_request(shared.state, std::move(envelope->request)));
    } catch (const db::StorePoisoned& poisoned) {
        // The store refuses every operation from now on: say so at once instead of ending
        // each connection that asks.
        co_return error_reply(envelope->id, poisoned.what());
    }
    // The first star opens the optional, which is filled whenever this line is reached; the second
    // opens the Result, and only when it holds a value.
    co_return *answer ? result_reply(envelope->id, **answer) : error_reply(envelope->id, answer->error().message());
}

}  // namespace kestrune_delegate::ipc

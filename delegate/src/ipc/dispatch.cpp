/*
 * Turns one request text into one reply text. handle_message parses before it takes the mutex, so
 * an unreadable message never waits for the state. handle_request answers unlocking and the two
 * status kinds whether or not the identity is locked, refuses the rest while it is locked, and
 * passes what remains to handle_unlocked. Errors travel back as Result values, and handle_message
 * turns them into reply text.
 */
#include "ipc/dispatch.h"

#include "ipc/handlers.h"
#include "ipc/json_text.h"
#include "ipc/status.h"
#include "ipc/unlock.h"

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
    if (std::holds_alternative<Request::GetProfile>(kind)) co_return handle_get_profile(delegate);
    if (const auto* unfollow = std::get_if<Request::UnfollowPublisher>(&kind)) {
        co_return handle_unfollow_publisher(delegate, *unfollow);
    }
    if (std::holds_alternative<Request::ListFollowedPublishers>(kind)) {
        co_return handle_list_followed_publishers(delegate);
    }
    // Reached by a kind that has no branch above: the reply is an error naming the operation.
    co_return not_available(request.op());
}

}  // namespace

boost::asio::awaitable<Result<json::value>> handle_request(Delegate& delegate, Request request)
{
    // The three kinds tested here must come before the lock check, or a locked delegate could not
    // be unlocked. The passphrase stays valid across the await because `request` lives in this
    // coroutine's frame.
    if (const auto* unlock = std::get_if<Request::Unlock>(&request.kind)) {
        co_return co_await handle_unlock(delegate, unlock->passphrase);
    }
    if (std::holds_alternative<Request::LockStatus>(request.kind)) co_return lock_status(delegate);
    if (std::holds_alternative<Request::GetNetworkStatus>(request.kind)) co_return co_await get_network_status(delegate);
    if (delegate.locked()) co_return Error("delegate is locked - send `unlock` first");
    co_return co_await handle_unlocked(delegate, request);
}

boost::asio::awaitable<std::string> handle_message(std::string text, SharedDelegate& shared)
{
    auto envelope = parse_envelope(text);
    if (!envelope) co_return error_reply("unknown", "invalid request: " + envelope.error().message());

    // Held until the reply is built: locals are destroyed only after the co_return operand is
    // evaluated.
    const auto guard = co_await shared.mutex.lock();
    if (!guard) co_return error_reply(envelope->id, "request abandoned: its connection is ending");
    const auto answer = co_await handle_request(shared.state, std::move(envelope->request));
    co_return answer ? result_reply(envelope->id, *answer) : error_reply(envelope->id, answer.error().message());
}

}  // namespace kestrune_delegate::ipc

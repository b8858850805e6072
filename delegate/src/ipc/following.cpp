/*
 * Answers the unfollow and follow-list requests from the local store alone, without asking the
 * network; removing a publisher also makes the post watcher rebuild its subscriptions.
 */
#include "ipc/handlers.h"

#include "ipc/hex.h"
#include "ipc/json_text.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

}  // namespace

Answer handle_unfollow_publisher(Delegate& delegate, const Request::UnfollowPublisher& request)
{
    // A malformed key ends the request before the store is touched.
    auto author = hex::decode_array<32>(request.author_pubkey);
    if (!author) return std::move(author).error();
    if (auto removed = delegate.store->unfollow_publisher(*author); !removed) return std::move(removed).error();
    // Reached only after a successful removal, so a store error leaves the watcher as it was.
    delegate.unlocked().watcher.refresh();  // the watcher rebuilds its subscriptions without them
    return json::value(json::object{{"author_pubkey", request.author_pubkey}});
}

Answer handle_list_followed_publishers(Delegate& delegate)
{
    auto followed = delegate.store->list_followed_publishers();
    if (!followed) return std::move(followed).error();
    json::array answer;
    answer.reserve(followed->size());
    // Rows keep the order the store returned them in.
    for (const auto& row : *followed) {
        answer.push_back(json::object{{"author_pubkey", hex::encode(row.author_pubkey)},
                                      {"avatar_freenet_key", text_or_null(row.avatar_freenet_key)},
                                      {"display_name", row.display_name},
                                      {"followed_at", row.followed_at}});
    }
    return json::value(std::move(answer));
}

}  // namespace kestrune_delegate::ipc

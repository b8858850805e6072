/*
 * Answers the requests for the user's own posts from the local store: the list carries summaries
 * without bodies, the single post its markdown.
 */
#include "ipc/handlers.h"

#include "ipc/hex.h"
#include "ipc/json_text.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;

}  // namespace

Answer handle_list_posts(Delegate& delegate)
{
    auto posts = delegate.store->list_posts();
    if (!posts) return std::move(posts).error();
    json::array answer;
    answer.reserve(posts->size());
    for (const auto& post : *posts) {
        // A post counts as synced once its row holds a contract id; until then the id is answered
        // as null.
        answer.push_back(json::object{{"network_synced", post.post_contract_id.has_value()},
                                      {"post_contract_id", text_or_null(post.post_contract_id)},
                                      {"post_id", hex::encode(post.post_id)},
                                      {"published_at", post.published_at},
                                      {"summary", post.summary},
                                      {"title", post.title}});
    }
    return json::value(std::move(answer));
}

Answer handle_get_post(Delegate& delegate, const Request::GetPost& request)
{
    // Sixteen bytes, so exactly 32 digits; anything else ends the request before the store is
    // read.
    auto post_id = hex::decode_array<16>(request.post_id);
    if (!post_id) return std::move(post_id).error();
    auto post = delegate.store->get_post(*post_id);
    if (!post) return std::move(post).error();
    // The outer result tells of store errors, the inner optional of an id that matches no post.
    if (!*post) return Error("post not found");
    const auto& row = **post;
    return json::value(json::object{{"markdown", row.markdown},
                                    {"network_synced", row.post_contract_id.has_value()},
                                    {"post_contract_id", text_or_null(row.post_contract_id)},
                                    {"post_id", request.post_id},
                                    {"title", row.title}});
}

}  // namespace kestrune_delegate::ipc

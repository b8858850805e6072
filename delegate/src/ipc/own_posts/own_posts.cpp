/*
 * Lists and reads the user's own posts from the local store and publishes new ones. Publishing
 * checks the field limits, stores the post under a random id, sends it to the network, records the
 * contract id that comes back, and then offers the post to the global directory. That contract id
 * in the row is the state the methods share: listing and reading report a post as synced when it
 * is set. A post that could not be sent stays stored and is answered with the network's error
 * message.
 */
#include "ipc/own_posts/own_posts.h"

#include "contracts/clock.h"
#include "contracts/post_publication.h"
#include "ipc/own_profile/own_profile.h"
#include "ipc/protocol/json_text.h"
#include "limits/field_limits.h"
#include "log/log.h"
#include "os/os.h"

#include <kestrune/hex.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cerrno>
#include <sys/random.h>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;
using kestrune::Result;

const log::Logger logger{"kestrune_delegate::ipc"};

// Fills the id from the kernel's random source, so ids need no counter or lookup in the store.
Result<db::PostId> random_post_id()
{
    db::PostId id{};
    // getrandom may deliver less than asked, so the loop goes on from what is filled: after 10 of
    // 16 bytes the next call asks for 6 at offset 10.
    for (std::size_t filled = 0; filled < id.size();) {
        const ssize_t got = ::getrandom(id.data() + filled, id.size() - filled, 0);
        // An interrupted call delivered nothing and is simply repeated; this must come before the
        // test for real errors.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return os::errno_error(errno).context("drawing a random post id");
        filled += static_cast<std::size_t>(got);
    }
    return id;
}

}  // namespace

Answer handle_list_posts(Delegate& delegate)
{
    auto posts = delegate.store->list_posts();
    if (!posts) return std::move(posts).error();
    json::array answer;
    answer.reserve(posts->size());
    for (const auto& post : *posts) {
        answer.push_back(json::object{{"network_synced", post.post_contract_id.has_value()},
                                      {"post_contract_id", text_or_null(post.post_contract_id)},
                                      {"post_id", kestrune::hex::encode(post.post_id)},
                                      {"published_at", post.published_at},
                                      {"summary", post.summary},
                                      {"title", post.title}});
    }
    return json::value(std::move(answer));
}

Answer handle_get_post(Delegate& delegate, const Request::GetPost& request)
{
    auto post_id = kestrune::hex::decode_array<16>(request.post_id);
    if (!post_id) return std::move(post_id).error();
    auto post = delegate.store->get_post(*post_id);
    if (!post) return std::move(post).error();
    // The store read worked but no post has this id.
    if (!*post) return Error("post not found");
    const auto& row = **post;
    return json::value(json::object{{"markdown", row.markdown},
                                    {"network_synced", row.post_contract_id.has_value()},
                                    {"post_contract_id", text_or_null(row.post_contract_id)},
                                    {"post_id", request.post_id},
                                    {"title", row.title}});
}

// The post is stored before anything is sent; only once its body and index entry are on the
// network does its directory entry follow, and that step's failure is only logged. A post over
// the field limits is refused before anything is stored: its readers would not take it whole.
Awaitable<Answer> handle_publish_post(Delegate& delegate, const Request::PublishPost& request)
{
    if (auto fits = limits::check_own_post(request.title, request.summary, request.markdown); !fits) {
        co_return std::move(fits).error();
    }
    auto& unlocked = delegate.unlocked();
    auto post_id = random_post_id();
    if (!post_id) co_return std::move(post_id).error();
    // This one time goes into the row, the published post and the directory entry, so the three
    // agree.
    auto published_at = request_time();
    if (!published_at) co_return std::move(published_at).error();
    if (auto stored = delegate.store->insert_post(*post_id, request.title, request.summary, request.markdown,
                                                  *published_at);
        !stored) {
        co_return std::move(stored).error();
    }
    const std::string post_id_hex = kestrune::hex::encode(*post_id);

    // `request` is a reference that is read here and again after the await, so the caller must
    // keep it alive until the answer is ready.
    auto published = co_await contracts::publish_post_to_network(
        *unlocked.bridge, unlocked.keys, unlocked.post_data_code, unlocked.content_index_key, *post_id, request.title,
        request.summary, request.markdown, static_cast<std::uint64_t>(*published_at));
    if (!published) {
        logger.warn("network publish failed after retries; post saved locally only, not yet synced to the network",
                    {log::Field::display("post_id", post_id_hex), log::Field::error(published.error())});
        // Still an answer and not an error, because the post is saved; the client learns of the
        // failure from network_error.
        co_return json::value(json::object{{"network_error", published.error().message()},
                                           {"network_synced", false},
                                           {"post_contract_id", nullptr},
                                           {"post_id", post_id_hex}});
    }
    // Until this is recorded, listings report the post as not synced.
    if (auto recorded = delegate.store->set_post_contract_id(*post_id, *published); !recorded) {
        co_return std::move(recorded).error();
    }

    // The entry carries the author's name itself, which is the name the Latest feed archives for
    // it.
    auto display_name = own_display_name(delegate);
    if (!display_name) co_return std::move(display_name).error();
    kestrune_types::GlobalDirectoryEntry entry;
    entry.post_id = *post_id;
    entry.author_pubkey = unlocked.keys.public_key();
    entry.author_display_name = std::move(*display_name);
    entry.title = request.title;
    entry.summary = request.summary;
    entry.post_contract_id = *published;
    entry.published_at = static_cast<std::uint64_t>(*published_at);
    // The network_synced below stays true when this fails, as it speaks for the body and the index
    // entry alone.
    if (auto listed = co_await contracts::publish_to_global_directory(*unlocked.bridge, unlocked.keys,
                                                                      std::move(entry));
        !listed) {
        logger.warn(
            "publishing to the global Latest-feed directory failed after retries - post is still live via "
            "ContentIndexContract, just won't show up in Latest yet",
            {log::Field::display("post_id", post_id_hex), log::Field::error(listed.error())});
    }
    co_return json::value(json::object{{"network_error", nullptr},
                                       {"network_synced", true},
                                       {"post_contract_id", *published},
                                       {"post_id", post_id_hex}});
}

}  // namespace kestrune_delegate::ipc

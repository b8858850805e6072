// One post body and one avatar image of another publisher: read live, archived when read, and
// the archived copy when the network has none to give. Neither is taken beyond its size limit,
// live or archived (an archive an older version wrote may hold larger ones); a body is
// measured as its reply writes it.
#include "ipc/remote_content/remote_content.h"

#include "contracts/clock.h"
#include "contracts/remote_reads.h"
#include "ipc/protocol/data_url.h"
#include "limits/field_limits.h"
#include "log/log.h"

#include <kestrune/utf8.h>

#include <boost/json/object.hpp>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;
using kestrune::Error;

const log::Logger logger{"kestrune_delegate::ipc"};

}  // namespace

// Settles on one source in order: a live body within the limit is archived and returned; otherwise
// the archived copy is returned if there is one that fits. When neither serves, the caller sees
// the live failure, since that is why the archive was tried at all.
Awaitable<Answer> handle_get_remote_post(Delegate& delegate, const Request::GetRemotePost& request)
{
    auto& store = *delegate.store;
    // Read before the fetch, so the stamp is when the request began, not when the body arrived.
    const std::int64_t cached_at = archive_time();
    auto live = co_await contracts::fetch_remote_post_payload(*delegate.unlocked().bridge, request.post_contract_id,
                                                              limits::body_bytes);
    std::optional<std::string> markdown;
    if (live) {
        markdown.emplace(live->content.begin(), live->content.end());
        // Taken like a body beyond the limit in bytes: refused, the archived copy served instead.
        if (!limits::fits(*markdown, limits::body_bytes)) {
            // Turning `live` into an error sends an oversized body down the same path as a failed
            // fetch: the archiving below is skipped and this message is what the caller gets if no
            // copy serves.
            live = Error("the remote post's markdown takes more than " +
                         std::to_string(limits::body_bytes / limits::mib) + " MiB as a reply writes it");
        }
    }
    if (live) {
        // Comes before the archive write, so bytes that are not UTF-8 are not stored over a good
        // copy. Unlike an oversized body, this ends the request without trying the archive.
        if (!kestrune::is_valid_utf8(*markdown)) co_return Error("decoding remote post payload as UTF-8 markdown");
        // Must precede the reply, which moves the markdown away; a failed write is only logged.
        if (auto cached = store.cache_post_payload(request.post_contract_id, *markdown, cached_at); !cached) {
            logger.warn("caching a remote post's content failed", {log::Field::error(cached.error())});
        }
        co_return json::value(
            json::object{{"markdown", std::move(*markdown)}, {"post_contract_id", request.post_contract_id}});
    }
    auto archived_markdown = store.get_cached_post_payload(request.post_contract_id);
    // A failing archive read is reported in place of the live error; a copy that is merely absent
    // is not an error here.
    if (!archived_markdown) co_return std::move(archived_markdown).error();
    if (!*archived_markdown || !limits::fits(**archived_markdown, limits::body_bytes))
        co_return std::move(live).error();
    logger.warn("fetching remote post live failed - serving cached copy", {log::Field::error(live.error())});
    co_return json::value(
        json::object{{"markdown", std::move(**archived_markdown)}, {"post_contract_id", request.post_contract_id}});
}

// Follows the same order as the post body, but both sources end in one data URL and the limit
// counts the image's raw bytes, not the longer text of the reply.
Awaitable<Answer> handle_get_remote_avatar(Delegate& delegate, const Request::GetRemoteAvatar& request)
{
    auto& store = *delegate.store;
    const std::int64_t cached_at = archive_time();
    auto live = co_await contracts::fetch_remote_post_payload(*delegate.unlocked().bridge, request.avatar_freenet_key,
                                                              limits::avatar_bytes);
    std::string data_url;
    if (live) {
        // The type is judged from the image bytes and archived beside them, so a cached avatar is
        // later served with the type found here.
        const std::string_view mime = sniff_image_mime(live->content);
        if (auto cached = store.cache_avatar(request.avatar_freenet_key, mime, live->content, cached_at); !cached) {
            logger.warn("caching a remote avatar failed", {log::Field::error(cached.error())});
        }
        data_url = encode_data_url(mime, live->content);
    } else {
        auto archived_avatar = store.get_cached_avatar(request.avatar_freenet_key);
        if (!archived_avatar) co_return std::move(archived_avatar).error();
        if (!*archived_avatar || (*archived_avatar)->bytes.size() > limits::avatar_bytes) {
            co_return std::move(live).error();
        }
        logger.warn("fetching remote avatar live failed - serving cached copy", {log::Field::error(live.error())});
        data_url = encode_data_url((*archived_avatar)->mime, (*archived_avatar)->bytes);
    }
    co_return json::value(
        json::object{{"avatar_data_url", std::move(data_url)}, {"avatar_freenet_key", request.avatar_freenet_key}});
}

}  // namespace kestrune_delegate::ipc

/*
 * Reads and updates the user's own profile. Reads come straight from the local store, with blanks
 * standing in for a profile never saved. An update runs in a fixed order: check the texts, pick a
 * timestamp, check and publish a new avatar, store the row, then publish the profile record with
 * the avatar key gained earlier. Refused input and store failures end the update with an error,
 * whereas failed publications are logged and reported inside a normal answer.
 */
#include "ipc/own_profile/own_profile.h"

#include "contracts/clock.h"
#include "contracts/contract_keys.h"
#include "contracts/profile_publication.h"
#include "ipc/protocol/data_url.h"
#include "ipc/protocol/display_name.h"
#include "ipc/protocol/json_text.h"
#include "limits/field_limits.h"
#include "log/log.h"

#include <kestrune/hex.h>

#include <boost/json/object.hpp>

#include <algorithm>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

const log::Logger logger{"kestrune_delegate::ipc"};

// Both parts are needed to build the URL, so a stored avatar that lacks its media type or its
// bytes is answered as null.
json::value avatar_data_url(const std::optional<std::string>& mime, const std::optional<db::Bytes>& bytes)
{
    if (!mime || !bytes) return nullptr;
    return json::string(encode_data_url(*mime, *bytes));
}

}  // namespace

Answer handle_get_profile(Delegate& delegate)
{
    auto avatar_key = contracts::known_avatar_key(*delegate.store);
    if (!avatar_key) return std::move(avatar_key).error();
    auto profile = delegate.store->get_profile();
    if (!profile) return std::move(profile).error();

    // These values stand when no profile row exists yet, so a new user gets a complete answer and
    // no error. The avatar key comes from its own lookup and is filled in either way.
    json::object answer{{"author_pubkey", kestrune::hex::encode(delegate.unlocked().keys.public_key())},
                        {"avatar_data_url", nullptr},
                        {"avatar_freenet_key", text_or_null(*avatar_key)},
                        {"bio", ""},
                        {"display_name", ""}};
    if (const auto& row = *profile) {
        answer["avatar_data_url"] = avatar_data_url(row->avatar_mime, row->avatar_bytes);
        answer["bio"] = row->bio;
        answer["display_name"] = row->display_name;
    }
    return json::value(std::move(answer));
}

kestrune::Result<std::string> own_display_name(Delegate& delegate)
{
    auto profile = delegate.store->get_profile();
    if (!profile) return std::move(profile).error();
    // Cut as readers would cut it: a name stored before the limit held may be longer.
    std::string name = display_name_or_fallback(*profile ? (*profile)->display_name : std::string_view());
    limits::cut(name, limits::display_name_bytes);
    return name;
}

// The profile is stored before it is sent. `network_synced` tells whether the profile record
// reached the network; a failed avatar shows only in `network_error`. A profile over the field
// limits is refused before anything is written or sent.
Awaitable<Answer> handle_update_profile(Delegate& delegate, const Request::UpdateProfile& request)
{
    if (auto fits = limits::check_own_profile(request.display_name, request.bio); !fits) {
        co_return std::move(fits).error();
    }
    auto& unlocked = delegate.unlocked();
    auto now = request_time();
    if (!now) co_return std::move(now).error();
    // The earlier row is needed twice: its timestamp sets the lower bound for the new one, and its
    // avatar is kept when the request brings none. With the clock at 1000, a stored 900 gives
    // 1000, a stored 1000 gives 1001 and a stored 1005 gives 1006.
    auto current = delegate.store->get_profile();
    if (!current) co_return std::move(current).error();
    // The profile contract keeps only a strictly newer profile: a second save within the same
    // second (or after the clock stepped back) is stamped just after the last one signed.
    const std::int64_t updated_at = *current ? std::max(*now, (*current)->updated_at + 1) : *now;

    std::optional<db::Bytes> avatar_bytes;
    std::optional<std::string> avatar_mime;
    std::optional<std::string> avatar_key;
    json::value network_error = nullptr;
    // The decoding, size and picture checks all come before the first publication, so a refused
    // avatar leaves the store and the network as they were.
    if (request.avatar_data_url) {
        auto avatar = decode_data_url(*request.avatar_data_url);
        if (!avatar) co_return std::move(avatar).error();
        if (auto fits = limits::check_own_avatar(avatar->bytes.size()); !fits) co_return std::move(fits).error();
        // Readers draw the avatar as a picture: bytes no page can show would be published as a
        // broken image for every reader.
        if (!image_mime_by_signature(avatar->bytes)) {
            co_return kestrune::Error("avatar image is not a PNG, JPEG, GIF or WebP image");
        }
        // The avatar goes out ahead of the profile because the profile record below is published
        // with its key. The bytes are still needed here, so they are moved into avatar_bytes only
        // afterwards.
        auto published = co_await contracts::publish_avatar_to_network(*unlocked.bridge, *delegate.store, unlocked.keys,
                                                                       unlocked.post_data_code, avatar->bytes);
        if (published) {
            avatar_key = std::move(*published);
        } else {
            logger.warn(
                "avatar network publish failed after retries; avatar saved locally only, not yet synced to "
                "the network",
                {log::Field::error(published.error())});
            // Kept for the answer while the update goes on: the new bytes are still stored, and
            // the profile is published with whatever key known_avatar_key gives, or none.
            network_error = json::string(published.error().message());
            auto known = contracts::known_avatar_key(*delegate.store);
            if (!known) co_return std::move(known).error();
            avatar_key = std::move(*known);
        }
        avatar_bytes = std::move(avatar->bytes);
        avatar_mime = std::move(avatar->media_type);
    } else {
        // An absent avatar means no change, so the stored one is carried over; set_profile would
        // otherwise be given empty avatar fields. The moves empty the old row's copies, whose
        // timestamp has been read already.
        if (*current) {
            avatar_bytes = std::move((*current)->avatar_bytes);
            avatar_mime = std::move((*current)->avatar_mime);
        }
        auto known = contracts::known_avatar_key(*delegate.store);
        if (!known) co_return std::move(known).error();
        avatar_key = std::move(*known);
    }

    // A failure to store ends the update before the profile record is sent, though a new avatar
    // may already be published by then.
    if (auto stored = delegate.store->set_profile(request.display_name, request.bio, avatar_bytes, avatar_mime,
                                                  updated_at);
        !stored) {
        co_return std::move(stored).error();
    }

    // Sent with the same updated_at as was stored, so the next save, which starts from the stored
    // value, is stamped later than this record.
    auto published = co_await contracts::publish_profile_to_network(
        *unlocked.bridge, unlocked.keys, unlocked.content_index_key, unlocked.publisher_profile_key,
        request.display_name, request.bio, avatar_key, updated_at);
    if (!published) {
        logger.warn(
            "profile network publish failed after retries; changes saved locally only, not yet synced to "
            "the network",
            {log::Field::error(published.error())});
        // When both publications fail, the avatar's error came first and is the one kept.
        if (network_error.is_null()) network_error = json::string(published.error().message());
    }
    // The avatar shown is the local one, so a new picture appears in the answer even when its
    // publication failed.
    co_return json::value(json::object{{"avatar_data_url", avatar_data_url(avatar_mime, avatar_bytes)},
                                       {"avatar_freenet_key", text_or_null(avatar_key)},
                                       {"bio", request.bio},
                                       {"display_name", request.display_name},
                                       {"network_error", std::move(network_error)},
                                       {"network_synced", static_cast<bool>(published)}});
}

}  // namespace kestrune_delegate::ipc

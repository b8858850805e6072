/*
 * Answers questions about the user's own profile from the local store. Both functions treat a
 * profile that was never saved as an ordinary case: the handler answers with empty texts and a
 * null avatar, and the name lookup passes an empty name on to the fallback. A failing store read
 * is returned as the error.
 */
#include "ipc/handlers.h"

#include "contracts/contract_keys.h"
#include "ipc/data_url.h"
#include "ipc/feed.h"
#include "ipc/hex.h"
#include "ipc/json_text.h"

#include <boost/json/object.hpp>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

// A media type without bytes, or bytes without a media type, counts as no avatar and gives null.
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

    json::object answer{{"author_pubkey", hex::encode(delegate.unlocked().keys.public_key())},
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
    return display_name_or_fallback(*profile ? (*profile)->display_name : std::string_view());
}

}  // namespace kestrune_delegate::ipc

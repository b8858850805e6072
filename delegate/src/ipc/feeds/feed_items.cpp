#include "ipc/feeds/feed_items.h"

#include "limits/field_limits.h"

#include <kestrune/hex.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

// The texts are fitted to their limits here as well as at intake: an archive that an older
// version wrote, and the display names it stored with follows, may hold longer ones.
json::object feed_item(std::span<const std::uint8_t> post_id, std::string_view title, std::string_view summary,
                       std::string_view post_contract_id, json::value published_at,
                       std::span<const std::uint8_t> author_pubkey, std::string_view display_name,
                       const std::optional<std::string>& avatar_freenet_key, bool is_own)
{
    // Room for all ten members at once: an object grown one member at a time reallocates and
    // moves its table several times, for every item of a feed that holds the whole archive.
    json::object item;
    item.reserve(10);
    if (avatar_freenet_key && limits::can_name_a_contract(*avatar_freenet_key))
        item["author_avatar_freenet_key"] = *avatar_freenet_key;
    else
        item["author_avatar_freenet_key"] = nullptr;
    item["author_display_name"] = limits::fitting_start(display_name, limits::display_name_bytes);
    item["author_pubkey"] = kestrune::hex::encode(author_pubkey);
    item["is_own"] = is_own;
    item["post_contract_id"] = post_contract_id;
    item["post_id"] = kestrune::hex::encode(post_id);
    item["published_at"] = std::move(published_at);
    item["summary"] = limits::fitting_start(summary, limits::summary_bytes);
    item["title"] = limits::fitting_start(title, limits::title_bytes);
    return item;
}

std::uint64_t sort_time(const json::value& item)
{
    const auto* object = item.if_object();
    const json::value* time = object ? object->if_contains("published_at") : nullptr;
    if (!time) return 0;
    if (const auto* unsigned_time = time->if_uint64()) return *unsigned_time;
    if (const auto* signed_time = time->if_int64())
        return *signed_time >= 0 ? static_cast<std::uint64_t>(*signed_time) : 0;
    return 0;
}

}  // namespace

json::object feed_item_json(const kestrune_types::PostMetadataHeader& header,
                            const kestrune_types::PublicKey& author_pubkey, std::string_view display_name,
                            const std::optional<std::string>& avatar_freenet_key, bool is_own)
{
    return feed_item(header.post_id, header.title, header.summary, header.post_contract_id, header.published_at,
                     author_pubkey, display_name, avatar_freenet_key, is_own);
}

json::object feed_item_json(const kestrune_types::GlobalDirectoryEntry& entry,
                            const std::optional<std::string>& avatar_freenet_key, bool is_own)
{
    return feed_item(entry.post_id, entry.title, entry.summary, entry.post_contract_id, entry.published_at,
                     entry.author_pubkey, entry.author_display_name, avatar_freenet_key, is_own);
}

json::object cached_post_feed_item(const db::CachedRemotePost& post,
                                   const std::optional<std::string>& avatar_freenet_key, bool is_own)
{
    return feed_item(post.post_id, post.title, post.summary, post.post_contract_id, post.published_at,
                     post.author_pubkey, post.author_display_name, avatar_freenet_key, is_own);
}

void sort_feed_items_desc(json::array& items)
{
    // The live step lists newest first and the archive reads newest first, so a feed is most
    // often in order already: then there is nothing to move.
    const auto newer = [](const json::value& a, const json::value& b) { return sort_time(a) > sort_time(b); };
    if (std::is_sorted(items.begin(), items.end(), newer)) return;
    std::vector<std::pair<std::uint64_t, json::value>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) keyed.emplace_back(sort_time(item), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    items.clear();
    for (auto& [time, item] : keyed) items.push_back(std::move(item));
}

void FeedCollector::add_live(json::object item)
{
    if (const auto* id = item.if_contains("post_contract_id"); id && id->is_string()) {
        m_seen.emplace(id->get_string());
    }
    m_items.push_back(std::move(item));
}

bool FeedCollector::seen(std::string_view post_contract_id) const { return m_seen.contains(post_contract_id); }

void FeedCollector::add_archived(json::object item) { m_items.push_back(std::move(item)); }

json::array FeedCollector::take_sorted()
{
    sort_feed_items_desc(m_items);
    m_seen.clear();
    return std::move(m_items);
}

}  // namespace kestrune_delegate::ipc

/*
 * Builds the JSON items of a feed and puts them in order. The public item functions map a header,
 * a directory entry or an archived post onto the one private feed_item, so each source yields the
 * same members. FeedCollector gathers items in two steps: live items leave their contract ids in a
 * seen set, which the caller asks before it adds an archived one. take_sorted then orders the
 * whole collection and empties the collector.
 */
#include "ipc/feed.h"

#include <kestrune/hex.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `text[i]`, advancing `i`; texts here are valid UTF-8 already, and
// a stray byte counts as a character of its own.
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    // The lead byte gives the number of bytes that follow and, through the shifted mask, its own
    // payload bits. For E2 80 83, two bytes follow and the mask is 0x0F: 0x2, then 0x80, then
    // 0x2003, which is_white_space accepts. The caller must pass an `i` below the size; a sequence
    // cut off by the end of the text stops there.
    const auto lead = static_cast<unsigned char>(text[i++]);
    int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t code_point = continuation == 0 ? lead : lead & (0x3F >> continuation);
    for (; continuation > 0 && i < text.size(); --continuation) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return code_point;
}

json::object feed_item(std::span<const std::uint8_t> post_id, std::string_view title, std::string_view summary,
                       std::string_view post_contract_id, json::value published_at,
                       std::span<const std::uint8_t> author_pubkey, std::string_view display_name,
                       const std::optional<std::string>& avatar_freenet_key, bool is_own)
{
    json::object item;
    // A missing avatar is written as null, so the member is present in every item.
    if (avatar_freenet_key)
        item["author_avatar_freenet_key"] = *avatar_freenet_key;
    else
        item["author_avatar_freenet_key"] = nullptr;
    item["author_display_name"] = display_name;
    item["author_pubkey"] = kestrune::hex::encode(author_pubkey);
    item["is_own"] = is_own;
    item["post_contract_id"] = post_contract_id;
    item["post_id"] = kestrune::hex::encode(post_id);
    item["published_at"] = std::move(published_at);
    item["summary"] = summary;
    item["title"] = title;
    return item;
}

// The key an item is sorted by. JSON integers may be held as signed or unsigned, so both are read:
// a signed 7 gives 7, while -5, a string, a fraction or a missing member gives 0 and sorts last.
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

std::string display_name_or_fallback(std::string_view name)
{
    // One character that is not white space is enough to keep the name, which is returned whole
    // with its outer spaces. An empty name never enters the loop and gets the fallback.
    for (std::size_t i = 0; i < name.size();) {
        if (!is_white_space(next_code_point(name, i))) return std::string(name);
    }
    return std::string(untitled_publication);
}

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
    // Keys are worked out once per item, so the sort compares numbers and does not look up members
    // each time. Stability keeps equal times in their incoming order: times 5, 9, 5 become 9, then
    // the first 5, then the second.
    std::vector<std::pair<std::uint64_t, json::value>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) keyed.emplace_back(sort_time(item), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The elements left here were moved from, so they are dropped before the sorted ones are put
    // back.
    items.clear();
    for (auto& [time, item] : keyed) items.push_back(std::move(item));
}

void FeedCollector::add_live(json::object item)
{
    // The id is read before the item is moved away. An item without a text id is still listed, but
    // nothing is recorded for it.
    if (const auto* id = item.if_contains("post_contract_id"); id && id->is_string()) {
        m_seen.emplace(id->get_string());
    }
    m_items.push_back(std::move(item));
}

bool FeedCollector::seen(std::string_view post_contract_id) const
{
    return m_seen.contains(std::string(post_contract_id));
}

// Neither checks nor extends the seen set: the caller has to ask seen() first, or a post the live
// step already listed appears twice.
void FeedCollector::add_archived(json::object item) { m_items.push_back(std::move(item)); }

json::array FeedCollector::take_sorted()
{
    sort_feed_items_desc(m_items);
    m_seen.clear();
    // A member is not moved implicitly on return, so without std::move the whole array would be
    // copied.
    return std::move(m_items);
}

}  // namespace kestrune_delegate::ipc

// What every feed is made of: the feed item (the JSON object of one post in the Home, Latest
// and publisher feeds), the order every feed is answered in, and the collection of one feed.
//
// A feed is collected in two steps: the live step adds what the network answered and records
// each post contract id as seen; the archive step then adds the archived posts the live step
// did not see. The result is ordered newest first, stably, so live items come before archived
// ones of the same second.
#pragma once

#include "db/rows.h"
#include "limits/field_limits.h"

#include <kestrune_types/records.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kestrune_delegate::ipc {

// The most one feed item takes in a reply: its display name, title and summary at their
// limits, plus 370 bytes for the rest (two contract ids, the author's key, the post id, the
// time, the flag, the member names and the punctuation). A feed of n items takes at most n
// times this plus n + 1 bytes of brackets and commas: 5.75 MB for 1000 items.
inline constexpr std::size_t largest_feed_item_bytes = limits::display_name_bytes + limits::title_bytes +
                                                       limits::summary_bytes + 370;

// The feed item of a post as the network lists it, with its author's key, display name and
// avatar contract id.
boost::json::object feed_item_json(const kestrune_types::PostMetadataHeader& header,
                                   const kestrune_types::PublicKey& author_pubkey, std::string_view display_name,
                                   const std::optional<std::string>& avatar_freenet_key, bool is_own);
boost::json::object feed_item_json(const kestrune_types::GlobalDirectoryEntry& entry,
                                   const std::optional<std::string>& avatar_freenet_key, bool is_own);
// The same from the archive; the display name is the archived one.
boost::json::object cached_post_feed_item(const db::CachedRemotePost& post,
                                          const std::optional<std::string>& avatar_freenet_key, bool is_own);

// Newest first by `published_at`, stably; a value that is not a non-negative integer counts
// as 0.
void sort_feed_items_desc(boost::json::array& items);

// The items of one view with the seen set of its live step.
class FeedCollector {
public:
    void add_live(boost::json::object item);
    bool seen(std::string_view post_contract_id) const;
    void add_archived(boost::json::object item);
    // The items in feed order.
    boost::json::array take_sorted();

private:
    // Looked up by the archive's texts as they are, without a copy of each.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    boost::json::array m_items;
    std::unordered_set<std::string, TextHash, std::equal_to<>> m_seen;
};

}  // namespace kestrune_delegate::ipc

/*
 * Both functions replace, append and re-sort in the same way; only the sort direction, the
 * sequence number and the size limit differ.
 */
#include "contracts/published_lists.h"

#include <algorithm>

namespace kestrune_delegate::contracts {

void add_header_to_index(ContentIndexState& index, kestrune_types::PostMetadataHeader header)
{
    // Erased before the push, or the new header would match its own id and be removed too.
    std::erase_if(index.posts, [&](const auto& existing) { return existing.post_id == header.post_id; });
    index.posts.push_back(std::move(header));
    // Stable, so with times 10, 20, 20 a new header of time 20 stays behind both.
    std::stable_sort(index.posts.begin(), index.posts.end(),
                     [](const auto& a, const auto& b) { return a.published_at < b.published_at; });
    ++index.last_sequence_num;
}

void add_entry_to_directory(GlobalDirectoryState& directory, kestrune_types::GlobalDirectoryEntry entry)
{
    auto& entries = directory.entries;
    std::erase_if(entries, [&](const auto& existing) { return existing.post_id == entry.post_id; });
    entries.push_back(std::move(entry));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.published_at > b.published_at; });
    // Cut only after sorting, so that what falls off the end is the oldest.
    if (entries.size() > max_directory_entries) entries.resize(max_directory_entries);
}

}  // namespace kestrune_delegate::contracts

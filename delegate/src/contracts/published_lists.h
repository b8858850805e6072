// The two lists the user's service rewrites when it publishes a post: its own content index
// (oldest first) and the network-wide directory (newest first, at most 1000 entries). Both
// hold one element per post id: re-publishing a post replaces its element.
#pragma once

#include "contracts/states.h"

#include <cstddef>

namespace kestrune_delegate::contracts {

inline constexpr std::size_t max_directory_entries = 1000;

// Puts `header` in place of any with its post id, after older headers and after those of the
// same second, and raises the index's sequence number by one.
void add_header_to_index(ContentIndexState& index, kestrune_types::PostMetadataHeader header);

// Puts `entry` in place of any with its post id, after newer entries and after those of the
// same second, then keeps the first 1000: the oldest fall off, and so does a new entry older
// than 1000 others.
void add_entry_to_directory(GlobalDirectoryState& directory, kestrune_types::GlobalDirectoryEntry entry);

}  // namespace kestrune_delegate::contracts

// The global directory contract: the network-wide list of recent posts behind the Latest
// feed, one instance with empty parameters. It keeps the union of every list it is given,
// newest first, never more than 1000 entries, and checks structure and size only.
//
// State and delta: a GlobalDirectoryState. Summary: the CBOR array of the entries' post
// ids, each an array of 16 unsigned integers.
#pragma once

#include <contract_io/interface.h>
#include <kestrune_types/records.h>

#include <cstddef>

namespace global_directory_contract {

using GlobalDirectoryState = kestrune_types::GlobalDirectoryState;

inline constexpr std::size_t max_entries = 1000;

// The union of both lists (the post id alone makes two entries the same, and an entry
// already present is never replaced), in descending `published_at`, ties in ascending
// `post_id`, cut to the first 1000.
GlobalDirectoryState merge(GlobalDirectoryState current, const GlobalDirectoryState& incoming);

const contract_io::Operations& operations();

}  // namespace global_directory_contract

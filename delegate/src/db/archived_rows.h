// What the store knows its archive of remote posts to hold: the digest of each row as it was
// last written or found unchanged, by the row's post contract id. A feed meets the same
// records at every request, and a row known unchanged need not reach SQLite at all, where even
// an upsert that writes nothing costs a lookup of the row and a comparison of every column.
//
// Two generations of at most `generation_rows` rows each: a row found in the older one moves
// to the newer, and a full newer one takes the older one's place, so the rows of recent
// batches stay known and the memory stays bounded. A row forgotten is simply written again.
// Not thread-safe: the store uses it under its own mutex.
#pragma once

#include "db/rows.h"

#include <freenet_keys/blake3.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kestrune_delegate::db {

class ArchivedRows {
public:
    using Digest = freenet_keys::Hash32;

    // The digest of all of a row's values (its time of archiving is no value of it); rows
    // with different values have different digests.
    static Digest digest_of(const CachedRemotePost& row);

    explicit ArchivedRows(std::size_t generation_rows);

    // Whether the row under `post_contract_id` is known to hold the values of `digest`.
    bool holds(std::string_view post_contract_id, const Digest& digest);
    // The row under `post_contract_id` now holds the values of `digest`.
    void hold(std::string_view post_contract_id, const Digest& digest);

    // The rows known.
    std::size_t size() const { return m_newer.size() + m_older.size(); }

private:
    // Ordered: the ids come from the network, and a hash table keyed by them could be made
    // to collide.
    using Generation = std::map<std::string, Digest, std::less<>>;

    void make_room();

    const std::size_t m_generation_rows;
    Generation m_newer;
    Generation m_older;
};

}  // namespace kestrune_delegate::db

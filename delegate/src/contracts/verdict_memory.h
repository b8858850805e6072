// The verdicts of the signatures this process has checked, so that each record read from the
// network is checked once per run however often it is read again. Anyone may add headers to
// any publisher's index (its contract checks structure only), and every read of the index, at
// every feed request, poll and pushed update, meets them all again; the directory's entries
// come back at every Latest request.
//
// A verdict is kept under the digest of what decides it (the key, the signable bytes and the
// signature) and within the scope it was read in: a publisher's index, or the directory. A
// scope keeps every verdict seen in one of its last `reads_kept` reads, so a pushed update
// that lists a few headers does not make the others forgotten, while records that left the
// scope (old directory entries) go. Scopes are dropped whole, least recently read first, once
// the memory holds more than its capacity: the larger of the floor it was made with and
// twice the verdicts of the largest read so far, so that what one read takes together (every
// followed publisher's index in a Home feed or a poll) always fits, and the scopes of the
// read in progress are never dropped. A forgotten record is simply checked again.
//
// Thread-safe; one lock around each whole call.
#pragma once

#include <freenet_keys/blake3.h>

#include <kestrune/bytes.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrune_delegate::contracts {

class VerdictMemory {
public:
    using Digest = freenet_keys::Hash32;
    using Scope = kestrune::ByteArray<32>;  // a publisher's key, or any fixed value for the directory

    // What one read met in one scope: every digest it looked up, with the verdict of each.
    struct ScopeRead {
        Scope scope{};
        std::vector<std::pair<Digest, bool>> verdicts;
    };

    static constexpr std::uint32_t reads_kept = 8;

    explicit VerdictMemory(std::size_t floor_capacity);

    // The remembered verdict of each digest within `scope` (true: the signature verified),
    // nothing for one not remembered.
    std::vector<std::optional<bool>> recall(const Scope& scope, std::span<const Digest> digests) const;
    // Records one read: every scope it read, each with all the verdicts it used.
    void remember(std::span<const ScopeRead> read);

    // The verdicts held.
    std::size_t size() const;

private:
    struct Kept {
        Digest digest{};
        bool verified = false;
        std::uint32_t last_read = 0;  // the scope's read that last met it
    };
    struct ScopeVerdicts {
        std::vector<Kept> kept;  // ordered by digest
        std::uint32_t reads = 0;
        std::uint64_t last_used = 0;  // the memory's read that last met the scope
    };

    // With the lock held.
    void merge(ScopeVerdicts& scope, std::vector<std::pair<Digest, bool>> verdicts);
    void drop_beyond_capacity(std::span<const ScopeRead> read);

    const std::size_t m_floor_capacity;
    mutable std::mutex m_mutex;
    std::map<Scope, ScopeVerdicts> m_scopes;
    std::size_t m_held = 0;
    std::size_t m_largest_read = 0;
    std::uint64_t m_reads = 0;
};

}  // namespace kestrune_delegate::contracts

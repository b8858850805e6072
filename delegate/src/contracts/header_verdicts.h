// The verdicts of the post header signatures this process has checked, so that each header of
// a content index is checked once per run however often the index is read. Anyone may add
// headers to any publisher's index (its contract checks structure only), and every read of
// the index, at every feed request, poll and pushed update, meets them all again.
//
// A verdict is kept under the digest of what decides it: the publisher's key, the header's
// signable bytes and its signature. Memory is bounded: at most `capacity` verdicts, the ones
// least recently used forgotten first (roughly: they are kept in two generations, and the
// older is dropped when the newer is full). A forgotten header is simply checked again.
//
// Thread-safe; one lock around each whole call.
#pragma once

#include <freenet_keys/blake3.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune_delegate::contracts {

class HeaderVerdicts {
public:
    using Digest = freenet_keys::Hash32;

    explicit HeaderVerdicts(std::size_t capacity);

    // The remembered verdict of each digest (true: the signature verified), nothing for a
    // digest not remembered.
    std::vector<std::optional<bool>> recall(std::span<const Digest> digests);
    void remember(std::span<const std::pair<Digest, bool>> verdicts);

    // The verdicts held, at most `capacity` (one recalled from the older generation is held
    // in both until that is dropped).
    std::size_t size() const;

private:
    struct DigestHash {
        std::size_t operator()(const Digest& digest) const;
    };
    using Generation = std::unordered_map<Digest, bool, DigestHash>;

    // With the lock held.
    void keep(const Digest& digest, bool verified);

    const std::size_t m_generation_capacity;
    mutable std::mutex m_mutex;
    Generation m_newer;
    Generation m_older;
};

}  // namespace kestrune_delegate::contracts

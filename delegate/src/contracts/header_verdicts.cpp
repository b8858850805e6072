/*
 * Remembers signature verdicts in two hash maps, a newer and an older generation. remember writes
 * through keep into the newer one; recall looks there first, then in the older one, and copies a
 * hit from the older one forward. When a new digest meets a full newer generation, keep turns that
 * into the older one and drops the previous older map.
 */
#include "contracts/header_verdicts.h"

#include <algorithm>
#include <cstring>

namespace kestrune_delegate::contracts {

std::size_t HeaderVerdicts::DigestHash::operator()(const Digest& digest) const
{
    // The digest is uniformly distributed already: any eight of its bytes are a good hash.
    std::size_t hash = 0;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash;
}

HeaderVerdicts::HeaderVerdicts(std::size_t capacity) : m_generation_capacity(std::max<std::size_t>(1, capacity / 2)) {}

std::vector<std::optional<bool>> HeaderVerdicts::recall(std::span<const Digest> digests)
{
    std::vector<std::optional<bool>> verdicts(digests.size());
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (const auto newer = m_newer.find(digests[i]); newer != m_newer.end()) {
            verdicts[i] = newer->second;
        } else if (const auto older = m_older.find(digests[i]); older != m_older.end()) {
            verdicts[i] = older->second;
            // keep may replace m_older and so invalidate `older`; the verdict is passed by value
            // and the iterator is not used again.
            keep(digests[i], older->second);  // still in use: into the newer generation
        }
    }
    return verdicts;
}

void HeaderVerdicts::remember(std::span<const std::pair<Digest, bool>> verdicts)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [digest, verified] : verdicts) keep(digest, verified);
}

std::size_t HeaderVerdicts::size() const
{
    std::lock_guard lock(m_mutex);
    return m_newer.size() + m_older.size();
}

void HeaderVerdicts::keep(const Digest& digest, bool verified)
{
    // With a capacity of 4 each generation takes 2: newer {a, b} becomes the older one when c
    // arrives, while storing a again just overwrites its verdict.
    if (m_newer.size() >= m_generation_capacity && !m_newer.contains(digest)) {
        m_older = std::move(m_newer);
        m_newer = Generation();
    }
    m_newer.insert_or_assign(digest, verified);
}

}  // namespace kestrune_delegate::contracts

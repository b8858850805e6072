/*
 * Turns the values of a cached post into a digest and keeps the digests in two ordered maps, so
 * that a caller can tell a row that needs no writing. Both lookups try the newer map first, then
 * the older. An id is in one of the maps at most, so their sizes add up to the rows known.
 */
#include "db/archived_rows.h"

namespace kestrune_delegate::db {

ArchivedRows::Digest ArchivedRows::digest_of(const CachedRemotePost& row)
{
    // Each text behind its length, so that no two rows give the same bytes.
    freenet_keys::Blake3Hasher hasher;
    // Without the lengths, a title "ab" with a summary "c" would hash like "a" with "bc".
    const auto text = [&](std::string_view value) {
        const std::uint64_t size = value.size();
        hasher.update({reinterpret_cast<const std::uint8_t*>(&size), sizeof size});
        hasher.update({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
    };
    const std::uint64_t published_at = static_cast<std::uint64_t>(row.published_at);
    hasher.update(row.post_id).update(row.author_pubkey);
    text(row.author_display_name);
    text(row.title);
    text(row.summary);
    text(row.post_contract_id);
    hasher.update({reinterpret_cast<const std::uint8_t*>(&published_at), sizeof published_at});
    return hasher.finalize();
}

ArchivedRows::ArchivedRows(std::size_t generation_rows) : m_generation_rows(generation_rows) {}

bool ArchivedRows::holds(std::string_view post_contract_id, const Digest& digest)
{
    if (const auto newer = m_newer.find(post_contract_id); newer != m_newer.end()) return newer->second == digest;
    const auto older = m_older.find(post_contract_id);
    if (older == m_older.end()) return false;
    const bool same = older->second == digest;
    // Taken out before make_room, which may replace the whole older map and the row with it.
    auto moved = m_older.extract(older);
    make_room();
    m_newer.insert(std::move(moved));
    return same;
}

void ArchivedRows::hold(std::string_view post_contract_id, const Digest& digest)
{
    if (const auto newer = m_newer.find(post_contract_id); newer != m_newer.end()) {
        newer->second = digest;
        return;
    }
    if (const auto older = m_older.find(post_contract_id); older != m_older.end()) m_older.erase(older);
    make_room();
    m_newer.emplace(std::string(post_contract_id), digest);
}

void ArchivedRows::make_room()
{
    // With a limit of 2, a third new id drops the older map, and the two rows of the newer become
    // the older.
    if (m_newer.size() < m_generation_rows) return;
    m_older = std::move(m_newer);
    m_newer.clear();
}

}  // namespace kestrune_delegate::db

/*
 * Remembers signature verdicts per scope in vectors sorted by digest, so that recall is a binary
 * search and remember a sorted merge. A reader calls recall first, checks what came back empty,
 * then passes the verdicts it used to remember, which ages and evicts. m_held follows the sum of
 * the kept sizes through these changes. Recall alone renews neither a scope nor a verdict.
 */
#include "contracts/verdict_memory.h"

#include <algorithm>
#include <set>

namespace kestrune_delegate::contracts {

VerdictMemory::VerdictMemory(std::size_t floor_capacity) : m_floor_capacity(floor_capacity) {}

std::vector<std::optional<bool>> VerdictMemory::recall(const Scope& scope, std::span<const Digest> digests) const
{
    std::vector<std::optional<bool>> verdicts(digests.size());
    std::lock_guard lock(m_mutex);
    const auto found = m_scopes.find(scope);
    if (found == m_scopes.end()) return verdicts;
    const auto& kept = found->second.kept;
    for (std::size_t i = 0; i < digests.size(); ++i) {
        const auto at = std::ranges::lower_bound(kept, digests[i], {}, &Kept::digest);
        if (at != kept.end() && at->digest == digests[i]) verdicts[i] = at->verified;
    }
    return verdicts;
}

void VerdictMemory::remember(std::span<const ScopeRead> read)
{
    std::lock_guard lock(m_mutex);
    ++m_reads;
    std::size_t read_size = 0;
    for (const auto& scope_read : read) {
        const auto at = m_scopes.try_emplace(scope_read.scope).first;
        auto& scope = at->second;
        // The old size leaves m_held before the merge and the new one enters after it, because a
        // merge can grow or shrink the scope.
        m_held -= scope.kept.size();
        merge(scope, scope_read.verdicts);
        scope.last_used = m_reads;
        m_held += scope.kept.size();
        read_size += scope.kept.size();
        if (scope.kept.empty()) m_scopes.erase(at);  // an index without headers
    }
    m_largest_read = std::max(m_largest_read, read_size);
    drop_beyond_capacity(read);
}

std::size_t VerdictMemory::size() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

void VerdictMemory::merge(ScopeVerdicts& scope, std::vector<std::pair<Digest, bool>> verdicts)
{
    // Age is counted in the scope's own reads: a verdict last met at read 3 is kept at read 10
    // (difference 7) and dropped at read 11 (difference 8).
    const std::uint32_t this_read = ++scope.reads;
    std::ranges::sort(verdicts, {}, &std::pair<Digest, bool>::first);
    std::vector<Kept> merged;
    merged.reserve(scope.kept.size() + verdicts.size());
    auto old = scope.kept.begin();
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const auto& [digest, verified] = verdicts[i];
        if (i > 0 && verdicts[i - 1].first == digest) continue;  // met twice in one read
        for (; old != scope.kept.end() && old->digest < digest; ++old) merged.push_back(*old);
        // The old copy is skipped so that the new one, with this read's number, takes its place
        // and digests stay unique.
        if (old != scope.kept.end() && old->digest == digest) ++old;
        merged.push_back({digest, verified, this_read});
    }
    merged.insert(merged.end(), old, scope.kept.end());
    // What none of the scope's last reads met has left it.
    std::erase_if(merged, [&](const Kept& kept) { return this_read - kept.last_read >= reads_kept; });
    scope.kept = std::move(merged);
}

void VerdictMemory::drop_beyond_capacity(std::span<const ScopeRead> read)
{
    // With a floor of 2000, a largest read of 600 leaves the capacity at 2000 and one of 1500
    // raises it to 3000.
    const std::size_t capacity = std::max(m_floor_capacity, 2 * m_largest_read);
    std::set<Scope> in_read;
    for (const auto& scope_read : read) in_read.insert(scope_read.scope);
    while (m_held > capacity) {
        auto oldest = m_scopes.end();
        for (auto at = m_scopes.begin(); at != m_scopes.end(); ++at) {
            if (in_read.contains(at->first)) continue;
            if (oldest == m_scopes.end() || at->second.last_used < oldest->second.last_used) oldest = at;
        }
        // No scope outside this read is left to drop, and erasing end() would be undefined.
        if (oldest == m_scopes.end()) return;
        m_held -= oldest->second.kept.size();
        m_scopes.erase(oldest);
    }
}

}  // namespace kestrune_delegate::contracts

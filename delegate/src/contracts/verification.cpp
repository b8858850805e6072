#include "contracts/verification.h"

#include "contracts/logger.h"
#include "contracts/verdict_memory.h"
#include "limits/field_limits.h"
#include "log/log.h"

#include <freenet_keys/blake3.h>

#include <kestrune/hex.h>
#include <kestrune_types/ed25519.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

namespace kestrune_delegate::contracts {
namespace {

using kestrune::Error;
using kestrune::Result;
using kestrune_types::VerifyingKey;

// Below this many records per core a thread costs more than the checks it would take over.
constexpr std::size_t records_per_thread = 64;
// The same for digests, which cost a few microseconds each where a check costs a hundred: a
// directory's thousand are digested on the calling thread.
constexpr std::size_t digests_per_thread = 4096;

// The verdicts a run remembers, per publisher's index and for the directory: at least about
// 8 MB of them (room for every header of two hundred publishers of a thousand posts each),
// more when the indexes one read takes together need it.
constexpr std::size_t remembered_header_verdicts = 200'000;
// Twice the directory's entries: the last reads' entries, and the ones that fell off since.
constexpr std::size_t remembered_entry_verdicts = 2'000;

std::atomic<std::uint64_t> header_checks_made{0};
std::atomic<std::uint64_t> entry_checks_made{0};

VerdictMemory& header_verdicts()
{
    static VerdictMemory verdicts(remembered_header_verdicts);
    return verdicts;
}

VerdictMemory& entry_verdicts()
{
    static VerdictMemory verdicts(remembered_entry_verdicts);
    return verdicts;
}

// The one scope of the directory's entries in their memory.
constexpr VerdictMemory::Scope directory_scope{};

// The digest of a record's fields, each text behind its length so that no two records give
// the same bytes. The signable bytes are made of the same fields, so records of one digest
// have one verdict; hashing the fields themselves spares encoding every record again at
// every read, which cost more than the rest of a read that checks nothing.
class FieldDigest {
public:
    FieldDigest& bytes(std::span<const std::uint8_t> value)
    {
        m_hasher.update(value);
        return *this;
    }
    FieldDigest& text(std::string_view value)
    {
        number(value.size());
        m_hasher.update({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
        return *this;
    }
    FieldDigest& number(std::uint64_t value)
    {
        m_hasher.update({reinterpret_cast<const std::uint8_t*>(&value), sizeof value});
        return *this;
    }
    VerdictMemory::Digest finalize() const { return m_hasher.finalize(); }

private:
    freenet_keys::Blake3Hasher m_hasher;
};

// What a header's verdict depends on: the publisher's key, the header's fields, the signature.
VerdictMemory::Digest verdict_digest(const kestrune_types::PublicKey& publisher,
                                     const kestrune_types::PostMetadataHeader& header)
{
    return FieldDigest()
        .bytes(publisher)
        .bytes(header.post_id)
        .text(header.title)
        .text(header.summary)
        .text(header.post_contract_id)
        .number(header.published_at)
        .bytes(header.signature)
        .finalize();
}

// An entry's: its fields, its author's key among them, and its signature.
VerdictMemory::Digest verdict_digest(const kestrune_types::GlobalDirectoryEntry& entry)
{
    return FieldDigest()
        .bytes(entry.post_id)
        .bytes(entry.author_pubkey)
        .text(entry.author_display_name)
        .text(entry.title)
        .text(entry.summary)
        .text(entry.post_contract_id)
        .number(entry.published_at)
        .bytes(entry.signature)
        .finalize();
}

// Where each of `digests` was first met: the position of its first copy among the unknown
// (those without a remembered verdict), each unknown digest listed once in `unknown`.
struct FirstCopies {
    std::vector<std::size_t> unknown;
    std::vector<std::size_t> checked_as;
};

FirstCopies first_copies_of_unknown(std::span<const VerdictMemory::Digest> digests,
                                    std::span<const std::optional<bool>> remembered)
{
    FirstCopies copies;
    copies.checked_as.resize(digests.size());
    std::map<VerdictMemory::Digest, std::size_t> first_of;
    for (std::size_t k = 0; k < digests.size(); ++k) {
        if (remembered[k]) continue;
        const auto [at, added] = first_of.try_emplace(digests[k], copies.unknown.size());
        if (added) copies.unknown.push_back(k);
        copies.checked_as[k] = at->second;
    }
    return copies;
}

// check(i) for every i below `count`, spread over the machine's cores when there are enough
// records: the strict signature checks are most of the time it takes to read a large
// directory. `check` must be safe to call from several threads at once. A fault in a check
// is thrown again here once every thread has stopped.
template <typename Verdict, typename Check>
std::vector<Verdict> verdicts_of(std::size_t count, const Check& check, std::size_t per_thread = records_per_thread)
{
    std::vector<Verdict> verdicts(count);
    std::atomic<std::size_t> next{0};
    std::exception_ptr fault;
    std::once_flag fault_kept;
    auto work = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) verdicts[i] = check(i);
        } catch (...) {
            std::call_once(fault_kept, [&] { fault = std::current_exception(); });
            next.store(count, std::memory_order_relaxed);
        }
    };
    {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t threads = std::min(cores, (count + per_thread - 1) / per_thread);
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than cores: those started and this one share the rest.
        }
        work();
    }  // the helpers are joined here
    if (fault) std::rethrow_exception(fault);
    return verdicts;
}

// Keeps the records whose verdict `keep` accepts, in their order; `keep` may change the record
// it keeps.
template <typename Record, typename Verdict, typename Keep>
void keep_where(std::vector<Record>& records, std::span<const Verdict> verdicts, const Keep& keep)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!keep(records[i], verdicts[i])) continue;
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.resize(kept);
}

Error invalid_key_error()
{
    return Error("signature error: the key bytes are not a point of the Ed25519 curve")
        .context("author_pubkey is not a valid Ed25519 verifying key");
}

}  // namespace

Result<std::vector<kestrune_types::PostMetadataHeader>> decode_verified_content_index(
    std::span<const std::uint8_t> state, const kestrune_types::PublicKey& publisher)
{
    const FetchedContentIndex index{state, publisher};
    return std::move(decode_verified_content_indexes({&index, 1}).front());
}

std::vector<Result<std::vector<kestrune_types::PostMetadataHeader>>> decode_verified_content_indexes(
    std::span<const FetchedContentIndex> indexes)
{
    return decode_verified_content_indexes(indexes, header_verdicts());
}

std::vector<Result<std::vector<kestrune_types::PostMetadataHeader>>> decode_verified_content_indexes(
    std::span<const FetchedContentIndex> indexes, VerdictMemory& memory)
{
    using Headers = std::vector<kestrune_types::PostMetadataHeader>;
    std::vector<std::optional<Error>> failures(indexes.size());
    std::vector<Headers> headers(indexes.size());
    std::vector<std::optional<VerifyingKey>> keys(indexes.size());
    struct HeaderAt {
        std::size_t index;
        std::size_t header;
    };
    std::vector<HeaderAt> to_check;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        auto decoded = kestrune_types::decode<ContentIndexState>(indexes[i].state);
        if (!decoded) {
            failures[i] = std::move(decoded).error().context("decoding remote ContentIndexContract state");
            continue;
        }
        keys[i] = VerifyingKey::from_bytes(indexes[i].publisher);
        if (!keys[i]) {
            failures[i] = invalid_key_error();
            continue;
        }
        headers[i] = std::move(decoded->posts);
        for (std::size_t h = 0; h < headers[i].size(); ++h) to_check.push_back({i, h});
    }

    // Each header's verdict as this run remembers it, or as its check finds it; only the
    // headers not seen before are checked, each one once, however often it is repeated. char
    // rather than bool: the threads write neighbouring verdicts at once.
    const auto digests = verdicts_of<VerdictMemory::Digest>(
        to_check.size(),
        [&](std::size_t k) {
            return verdict_digest(indexes[to_check[k].index].publisher, headers[to_check[k].index][to_check[k].header]);
        },
        digests_per_thread);
    std::vector<std::optional<bool>> remembered;
    remembered.reserve(to_check.size());
    for (std::size_t first = 0; first < to_check.size();) {
        std::size_t end = first;
        while (end < to_check.size() && to_check[end].index == to_check[first].index) ++end;
        const auto recalled = memory.recall(indexes[to_check[first].index].publisher,
                                            std::span(digests).subspan(first, end - first));
        remembered.insert(remembered.end(), recalled.begin(), recalled.end());
        first = end;
    }
    const auto copies = first_copies_of_unknown(digests, remembered);
    const auto checked = verdicts_of<char>(copies.unknown.size(), [&](std::size_t u) {
        const auto& at = to_check[copies.unknown[u]];
        const auto& header = headers[at.index][at.header];
        return keys[at.index]->verify_strict(kestrune_types::header_signable_bytes(header), header.signature);
    });
    header_checks_made.fetch_add(copies.unknown.size(), std::memory_order_relaxed);
    std::vector<char> signed_by_publisher(to_check.size());
    std::map<kestrune_types::PublicKey, VerdictMemory::ScopeRead> read;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (!failures[i]) read.try_emplace(indexes[i].publisher, VerdictMemory::ScopeRead{indexes[i].publisher, {}});
    }
    for (std::size_t k = 0; k < to_check.size(); ++k) {
        signed_by_publisher[k] = remembered[k] ? *remembered[k] : checked[copies.checked_as[k]];
        read.at(indexes[to_check[k].index].publisher).verdicts.emplace_back(digests[k], signed_by_publisher[k] != 0);
    }
    {
        std::vector<VerdictMemory::ScopeRead> scopes;
        scopes.reserve(read.size());
        for (auto& [publisher, scope] : read) scopes.push_back(std::move(scope));
        memory.remember(scopes);
    }

    std::vector<Result<Headers>> results;
    results.reserve(indexes.size());
    std::size_t first_verdict = 0;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (failures[i]) {
            results.emplace_back(std::move(*failures[i]));
            continue;
        }
        const auto own_verdicts = std::span<const char>(signed_by_publisher).subspan(first_verdict, headers[i].size());
        first_verdict += headers[i].size();
        std::size_t unsigned_headers = 0;
        std::size_t contractless_headers = 0;
        keep_where(headers[i], own_verdicts, [&](kestrune_types::PostMetadataHeader& header, char verified) {
            if (!verified) {
                ++unsigned_headers;
                return false;
            }
            if (!limits::fit(header)) {
                ++contractless_headers;
                return false;
            }
            return true;
        });
        // One line per index and read, however many headers it drops.
        if (unsigned_headers > 0) {
            logger.warn("dropping remote post headers with an invalid signature",
                        {log::Field::display("author_pubkey", kestrune::hex::encode(indexes[i].publisher)),
                         log::Field::number("dropped", unsigned_headers)});
        }
        if (contractless_headers > 0) {
            logger.warn("dropping remote post headers whose post_contract_id names no contract",
                        {log::Field::display("author_pubkey", kestrune::hex::encode(indexes[i].publisher)),
                         log::Field::number("dropped", contractless_headers)});
        }
        results.emplace_back(std::move(headers[i]));
    }
    return results;
}

std::uint64_t header_signature_checks() { return header_checks_made.load(std::memory_order_relaxed); }

std::uint64_t directory_entry_signature_checks() { return entry_checks_made.load(std::memory_order_relaxed); }

void keep_verified_directory_entries(std::vector<kestrune_types::GlobalDirectoryEntry>& entries)
{
    enum class Verdict : char { verified, invalid_key, invalid_signature };
    // The directory comes back whole at every read: the entries remembered from an earlier
    // one are not checked again, nor are their authors' keys decoded.
    const auto digests = verdicts_of<VerdictMemory::Digest>(
        entries.size(), [&](std::size_t i) { return verdict_digest(entries[i]); }, digests_per_thread);
    const auto remembered = entry_verdicts().recall(directory_scope, digests);
    const auto copies = first_copies_of_unknown(digests, remembered);

    // A directory holds many entries by each author: every author's key is decoded once
    // rather than once per entry, and on all cores like the signatures.
    std::vector<kestrune_types::PublicKey> authors;
    std::vector<std::size_t> author_of(copies.unknown.size());
    {
        std::map<kestrune_types::PublicKey, std::size_t> numbered;
        for (std::size_t u = 0; u < copies.unknown.size(); ++u) {
            const auto& author = entries[copies.unknown[u]].author_pubkey;
            const auto [at, added] = numbered.try_emplace(author, authors.size());
            if (added) authors.push_back(author);
            author_of[u] = at->second;
        }
    }
    const auto keys = verdicts_of<std::optional<VerifyingKey>>(
        authors.size(), [&](std::size_t a) { return VerifyingKey::from_bytes(authors[a]); });
    const auto checked = verdicts_of<Verdict>(copies.unknown.size(), [&](std::size_t u) {
        const auto& entry = entries[copies.unknown[u]];
        const auto& key = keys[author_of[u]];
        if (!key) return Verdict::invalid_key;
        const bool verified = key->verify_strict(kestrune_types::global_directory_entry_signable_bytes(entry),
                                                 entry.signature);
        return verified ? Verdict::verified : Verdict::invalid_signature;
    });
    entry_checks_made.fetch_add(
        static_cast<std::uint64_t>(std::ranges::count_if(checked, [](Verdict v) { return v != Verdict::invalid_key; })),
        std::memory_order_relaxed);

    std::vector<Verdict> verdicts(entries.size());
    VerdictMemory::ScopeRead read{directory_scope, {}};
    read.verdicts.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (remembered[i]) {
            verdicts[i] = *remembered[i] ? Verdict::verified : Verdict::invalid_signature;
        } else {
            verdicts[i] = checked[copies.checked_as[i]];
        }
        // A key that is no point is decoded again at the next read: it costs no signature check.
        if (verdicts[i] != Verdict::invalid_key)
            read.verdicts.emplace_back(digests[i], verdicts[i] == Verdict::verified);
    }
    entry_verdicts().remember({&read, 1});

    std::size_t contractless_entries = 0;
    keep_where(entries, std::span<const Verdict>(verdicts),
               [&](kestrune_types::GlobalDirectoryEntry& entry, Verdict verdict) {
                   switch (verdict) {
                   case Verdict::verified:
                       if (limits::fit(entry)) return true;
                       ++contractless_entries;
                       return false;
                   case Verdict::invalid_key:
                       logger.warn("dropping global directory entry with an invalid author_pubkey",
                                   {log::Field::display("author_pubkey", kestrune::hex::encode(entry.author_pubkey))});
                       return false;
                   case Verdict::invalid_signature:
                       logger.warn("dropping global directory entry with an invalid signature",
                                   {log::Field::display("post_id", kestrune::hex::encode(entry.post_id)),
                                    log::Field::display("author_pubkey", kestrune::hex::encode(entry.author_pubkey))});
                       return false;
                   }
                   return false;
               });
    if (contractless_entries > 0) {
        logger.warn("dropping global directory entries whose post_contract_id names no contract",
                    {log::Field::number("dropped", contractless_entries)});
    }
}

Result<RemoteProfile> check_remote_profile(PublisherProfile profile, const kestrune_types::PublicKey& fetched_for)
{
    if (profile.author_pubkey != fetched_for) {
        return Error("remote profile's author_pubkey field doesn't match the pubkey it was fetched for");
    }
    const auto key = VerifyingKey::from_bytes(fetched_for);
    if (!key) return invalid_key_error();
    if (!key->verify_strict(profile.signable_bytes(), profile.signature)) {
        return Error("signature error: Verification equation was not satisfied")
            .context("remote PublisherProfileContract signature verification failed - refusing to trust it");
    }
    if (auto fitted = limits::fit(profile); !fitted) {
        return std::move(fitted).error().context("decoding remote PublisherProfileContract state");
    }
    return RemoteProfile{std::move(profile.title), std::move(profile.description),
                         std::move(profile.avatar_freenet_key), profile.author_pubkey};
}

}  // namespace kestrune_delegate::contracts

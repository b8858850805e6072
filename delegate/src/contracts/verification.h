// What the delegate service checks before it uses records read from the network. The
// contracts check structure only (the profile contract its own, laxer signature rule), so
// every header, directory entry and profile is verified here with the strict Ed25519 rule:
//
// - a content index: its headers against the key of the publisher it was fetched for; bad
//   ones are left out, with one warning per index and read that counts them;
// - the global directory: each entry against its own `author_pubkey`; bad ones are logged
//   and left out;
// - a profile: it must name the key it was fetched for and carry that key's signature, or
//   nothing of it is used.
//
// The verdicts of headers and entries are remembered for the rest of the run (verdict_memory.h),
// so a record is checked once however often it is read again.
//
// What passes is then fitted to the field limits (limits/field_limits.h): its texts cut, or
// the record left out or refused where it names no contract.
//
// Thread-safe; apart from the warnings and the remembered verdicts, pure computations. A
// large state is checked on all cores, and its warnings come in the order of its records.
#pragma once

#include "contracts/states.h"
#include "contracts/verdict_memory.h"

#include <kestrune/result.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune_delegate::contracts {

// What of a verified profile is used: the display name, the bio and the avatar's contract id.
struct RemoteProfile {
    std::string title;
    std::string description;
    std::optional<std::string> avatar_freenet_key;
    kestrune_types::PublicKey author_pubkey{};

    bool operator==(const RemoteProfile&) const = default;
};

// The headers of a content-index state whose signatures by `publisher` verify, in stored
// order, fitted to the field limits. Errors: the state does not decode ("decoding remote
// ContentIndexContract state"), or `publisher` is no curve point ("author_pubkey is not a
// valid Ed25519 verifying key").
kestrune::Result<std::vector<kestrune_types::PostMetadataHeader>> decode_verified_content_index(
    std::span<const std::uint8_t> state, const kestrune_types::PublicKey& publisher);

// A content-index state as read from the network, and the publisher it was read for.
struct FetchedContentIndex {
    std::span<const std::uint8_t> state;
    kestrune_types::PublicKey publisher{};
};

// decode_verified_content_index of each, in order. The signature checks of all of them are
// spread over the cores together, so many small indexes gain from it as one large one does.
std::vector<kestrune::Result<std::vector<kestrune_types::PostMetadataHeader>>> decode_verified_content_indexes(
    std::span<const FetchedContentIndex> indexes);
// The same with the verdicts remembered in `memory` rather than in the process's own.
std::vector<kestrune::Result<std::vector<kestrune_types::PostMetadataHeader>>> decode_verified_content_indexes(
    std::span<const FetchedContentIndex> indexes, VerdictMemory& memory);

// How many header signatures this process has checked so far (headers whose verdict was
// remembered are not checked again).
std::uint64_t header_signature_checks();
// How many directory entry signatures this process has checked so far, the same way.
std::uint64_t directory_entry_signature_checks();

// Removes, in place, the entries whose author key is no curve point or whose signature by it
// does not verify, and those that name no contract; the others keep their order, fitted to
// the field limits.
void keep_verified_directory_entries(std::vector<kestrune_types::GlobalDirectoryEntry>& entries);

// The profile, when it names `fetched_for` and its signature by that key verifies, fitted to
// the field limits; one whose avatar key names no contract is refused ("decoding remote
// PublisherProfileContract state").
kestrune::Result<RemoteProfile> check_remote_profile(PublisherProfile profile,
                                                     const kestrune_types::PublicKey& fetched_for);

}  // namespace kestrune_delegate::contracts

#include "contracts/verification.h"

#include "contracts/helpers.h"
#include "log/log.h"

#include <kestrune_types/ed25519.h>

#include <algorithm>

namespace kestrune_delegate::contracts {
namespace {

using kestrune::Error;
using kestrune::Result;
using kestrune_types::VerifyingKey;

const log::Logger logger{"kestrune_delegate::contracts"};

Error invalid_key_error()
{
    return Error("signature error: the key bytes are not a point of the Ed25519 curve")
        .context("author_pubkey is not a valid Ed25519 verifying key");
}

}  // namespace

Result<std::vector<kestrune_types::PostMetadataHeader>> decode_verified_content_index(
    std::span<const std::uint8_t> state, const kestrune_types::PublicKey& publisher)
{
    auto index = kestrune_types::decode<ContentIndexState>(state);
    if (!index) return std::move(index).error().context("decoding remote ContentIndexContract state");
    const auto key = VerifyingKey::from_bytes(publisher);
    if (!key) return invalid_key_error();

    std::vector<kestrune_types::PostMetadataHeader> headers = std::move(index->posts);
    std::erase_if(headers, [&](const kestrune_types::PostMetadataHeader& header) {
        if (key->verify_strict(kestrune_types::header_signable_bytes(header), header.signature)) return false;
        logger.warn("dropping remote post header with an invalid signature",
                    {log::Field::display("post_id", hex_encode(header.post_id)),
                     log::Field::display("author_pubkey", hex_encode(publisher))});
        return true;
    });
    return headers;
}

void keep_verified_directory_entries(std::vector<kestrune_types::GlobalDirectoryEntry>& entries)
{
    std::erase_if(entries, [](const kestrune_types::GlobalDirectoryEntry& entry) {
        const auto key = VerifyingKey::from_bytes(entry.author_pubkey);
        if (!key) {
            logger.warn("dropping global directory entry with an invalid author_pubkey",
                        {log::Field::display("author_pubkey", hex_encode(entry.author_pubkey))});
            return true;
        }
        if (key->verify_strict(kestrune_types::global_directory_entry_signable_bytes(entry), entry.signature)) {
            return false;
        }
        logger.warn("dropping global directory entry with an invalid signature",
                    {log::Field::display("post_id", hex_encode(entry.post_id)),
                     log::Field::display("author_pubkey", hex_encode(entry.author_pubkey))});
        return true;
    });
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
    return RemoteProfile{std::move(profile.title), std::move(profile.description),
                         std::move(profile.avatar_freenet_key), profile.author_pubkey};
}

}  // namespace kestrune_delegate::contracts

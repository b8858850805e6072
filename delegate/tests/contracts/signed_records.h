// Records signed by a real identity, for tests of what the service accepts from the network.
#pragma once

#include "contracts/states.h"
#include "keys/delegate_keys.h"

#include <kestrune_types/ed25519.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune_delegate::contracts::testing {

inline kestrune_types::PostId post_id_of(std::uint8_t seed)
{
    kestrune_types::PostId id{};
    id.fill(seed);
    return id;
}

// The fields that headers and directory entries share.
template <typename Post>
Post post_of(std::uint8_t seed, std::uint64_t published_at)
{
    Post post;
    post.post_id = post_id_of(seed);
    post.title = "Post " + std::to_string(seed);
    post.summary = "Summary " + std::to_string(seed);
    post.post_contract_id = "Contract" + std::to_string(seed);
    post.published_at = published_at;
    return post;
}

inline kestrune_types::PostMetadataHeader signed_header(const keys::DelegateKeys& keys, std::uint8_t seed,
                                                        std::uint64_t published_at)
{
    auto header = post_of<kestrune_types::PostMetadataHeader>(seed, published_at);
    header.signature = keys.sign(kestrune_types::header_signable_bytes(header));
    return header;
}

inline kestrune_types::GlobalDirectoryEntry signed_entry(const keys::DelegateKeys& keys, std::uint8_t seed,
                                                         std::uint64_t published_at)
{
    auto entry = post_of<kestrune_types::GlobalDirectoryEntry>(seed, published_at);
    entry.author_pubkey = keys.public_key();
    entry.author_display_name = "Author";
    entry.signature = keys.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
    return entry;
}

inline PublisherProfile signed_profile(const keys::DelegateKeys& keys, std::string title)
{
    PublisherProfile profile;
    profile.author_pubkey = keys.public_key();
    profile.title = std::move(title);
    profile.description = "A bio";
    profile.avatar_freenet_key = "AvatarKey";
    profile.content_index_contract_id = "IndexKey";
    profile.updated_at = 1700000000;
    profile.signature = keys.sign(profile.signable_bytes());
    return profile;
}

// The neutral element of the curve: a key of small order. The signature (R = the neutral
// element, s = 0) satisfies the verification equation for every message, so only the strict
// rule refuses it.
inline kestrune_types::PublicKey small_order_key()
{
    kestrune_types::PublicKey key{};
    key[0] = 1;
    return key;
}
inline kestrune_types::Signature equation_only_signature()
{
    kestrune_types::Signature signature{};
    signature[0] = 1;
    return signature;
}

// 32 bytes that are no point of the curve: a small y for which no x exists.
inline kestrune_types::PublicKey off_curve_key()
{
    kestrune_types::PublicKey key{};
    for (key[0] = 2; kestrune_types::VerifyingKey::from_bytes(key); ++key[0]) {
    }
    return key;
}

// s replaced by s + L (the group order): the same equation with a non-canonical scalar.
inline kestrune_types::Signature with_non_canonical_s(kestrune_types::Signature signature)
{
    static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                               0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return signature;
}

// The titles of `headers`, in their order.
inline std::vector<std::string> titles_of(const std::vector<kestrune_types::PostMetadataHeader>& headers)
{
    std::vector<std::string> titles;
    for (const auto& header : headers) titles.push_back(header.title);
    return titles;
}

}  // namespace kestrune_delegate::contracts::testing

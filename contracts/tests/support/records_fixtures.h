// Records for contract tests, made from a number or two.
#pragma once

#include <kestrune_types/records.h>

#include <cstdint>
#include <string>

namespace contract_tests {

// A post id whose last four bytes hold `n` (big-endian) after twelve bytes of `prefix`.
inline kestrune_types::PostId post_id(uint32_t n, uint8_t prefix = 0xA0)
{
    kestrune_types::PostId id;
    id.fill(prefix);
    for (int i = 0; i < 4; ++i) id[15 - i] = static_cast<uint8_t>(n >> (8 * i));
    return id;
}

inline kestrune_types::PostMetadataHeader header(uint32_t id, uint64_t published_at, std::string title = "title")
{
    kestrune_types::PostMetadataHeader header;
    header.post_id = post_id(id);
    header.title = std::move(title);
    header.summary = "summary";
    header.post_contract_id = "post contract " + std::to_string(id);
    header.published_at = published_at;
    header.signature.fill(0x5A);
    return header;
}

inline kestrune_types::GlobalDirectoryEntry entry(uint32_t id, uint64_t published_at, std::string title = "title")
{
    kestrune_types::GlobalDirectoryEntry entry;
    entry.post_id = post_id(id);
    entry.author_pubkey.fill(0x11);
    entry.author_display_name = "author";
    entry.title = std::move(title);
    entry.summary = "summary";
    entry.post_contract_id = "post contract " + std::to_string(id);
    entry.published_at = published_at;
    entry.signature.fill(0x77);
    return entry;
}

}  // namespace contract_tests

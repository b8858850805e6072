// Records with every field set, for tests, fuzz seeds and benchmarks.
#pragma once

#include <kestrune_types/records.h>

#include <string>
#include <utility>

namespace kestrune_types::testing {

// Byte i is seed * 31 + i * 17 modulo 256, so seed 1 gives 31, 48, 65 and so on. Ids repeat after
// 256 seeds: 1 and 257 give the same one.
inline PostId sample_post_id(unsigned seed)
{
    PostId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed * 31 + i * 17);
    return id;
}

// The fields follow from the seed alone, so two calls with one seed give equal headers. The
// signature is a plain fill and is not computed from the other fields.
inline PostMetadataHeader sample_header(unsigned seed = 1)
{
    PostMetadataHeader header;
    header.post_id = sample_post_id(seed);
    header.title = "Post number " + std::to_string(seed);
    header.summary = "A summary with \xc3\xa9 and more text for post " + std::to_string(seed);
    // One digit is appended whatever the seed, which keeps the length constant; seeds 1 and 11
    // share a contract id.
    header.post_contract_id = "7Ld4bQ2kWnZ9sPq3cR8xYv1tHfJmE5aUoGiD6wNzKpB" + std::to_string(seed % 10);
    header.published_at = 1700000000 + seed;
    header.signature.fill(static_cast<std::uint8_t>(0x40 + seed));
    return header;
}

inline PostPayload sample_payload()
{
    PostPayload payload;
    payload.post_id = sample_post_id(9);
    const std::string body = "# Title\n\nSome *Markdown* body.";
    // The content is a list of bytes, so the text is copied in without a terminating zero.
    payload.content.assign(body.begin(), body.end());
    payload.attachments.push_back({"att-1", "image/png", "blobContractId1"});
    return payload;
}

// Shares the id, title, contract id and time of `sample_header` with the same seed, while the
// summary and the signature differ.
inline GlobalDirectoryEntry sample_entry(unsigned seed = 1)
{
    GlobalDirectoryEntry entry;
    entry.post_id = sample_post_id(seed);
    for (std::size_t i = 0; i < entry.author_pubkey.size(); ++i)
        entry.author_pubkey[i] = static_cast<std::uint8_t>(seed + i * 7);
    // Names repeat after 50 seeds although the keys do not: entries 1 and 51 carry the same name
    // under different keys.
    entry.author_display_name = "Publisher " + std::to_string(seed % 50);
    entry.title = "Post number " + std::to_string(seed);
    entry.summary = "A summary of post " + std::to_string(seed);
    entry.post_contract_id = "7Ld4bQ2kWnZ9sPq3cR8xYv1tHfJmE5aUoGiD6wNzKpB" + std::to_string(seed % 10);
    entry.published_at = 1700000000 + seed;
    entry.signature.fill(static_cast<std::uint8_t>(seed));
    return entry;
}

// Seeds start at 1, so `posts[0]` equals `sample_header(1)`. With 0 the list is empty and the
// sequence number is 0.
inline ContentIndexState sample_content_index(unsigned posts)
{
    ContentIndexState state;
    state.publication_id.fill(0x21);
    for (unsigned i = 1; i <= posts; ++i) state.posts.push_back(sample_header(i));
    state.last_sequence_num = posts;
    return state;
}

// The avatar is set here; a test that wants the null form resets it.
inline PublisherProfile sample_profile()
{
    PublisherProfile profile;
    profile.author_pubkey.fill(0x5c);
    profile.title = "A Publisher";
    profile.description = "Writes about things.";
    profile.avatar_freenet_key = "AvatarContractId";
    profile.content_index_contract_id = "IndexContractId";
    profile.updated_at = 1700000123;
    profile.signature.fill(0x99);
    return profile;
}

// `count` copies of `like`, told apart by their number i (0, 1, ...): in the first two bytes
// of the post id, in the title "post i" and in the time `published_at_of(i)`.
template <typename PublishedAtOf>
GlobalDirectoryState numbered_directory(std::size_t count, const GlobalDirectoryEntry& like,
                                        PublishedAtOf published_at_of)
{
    GlobalDirectoryState state;
    for (std::size_t i = 0; i < count; ++i) {
        GlobalDirectoryEntry entry = like;
        // The number goes in low byte first: 258 becomes 02 01. Ids therefore stay distinct for up
        // to 65536 entries, and beyond that they repeat.
        entry.post_id[0] = static_cast<std::uint8_t>(i);
        entry.post_id[1] = static_cast<std::uint8_t>(i >> 8);
        entry.title = "post " + std::to_string(i);
        // The caller decides the times, so a list can be made rising, falling or with equal times.
        entry.published_at = published_at_of(i);
        state.entries.push_back(std::move(entry));
    }
    return state;
}

// Uses seeds 1 to `entries`, and 0 gives an empty directory.
inline GlobalDirectoryState sample_directory(unsigned entries)
{
    GlobalDirectoryState state;
    for (unsigned i = 1; i <= entries; ++i) state.entries.push_back(sample_entry(i));
    return state;
}

}  // namespace kestrune_types::testing

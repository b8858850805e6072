// The seven records that Kestrune puts on the network, each a CBOR map with text keys in field
// order. Four are elements or post bodies; three are the states of the contracts
// (ContentIndexState, PublisherProfile, GlobalDirectoryState) and are named again, as aliases,
// by the delegate service's contracts module and by each contract module: one codec for all.
//
// Encoding:  Bytes bytes = encode(header);
// Decoding:  Result<ContentIndexState> state = decode<ContentIndexState>(state_bytes);
// Both are pure; records are plain values.
#pragma once

#include <kestrune/bytes.h>
#include <kestrune/result.h>
#include <kestrune_types/cbor_reader.h>
#include <kestrune_types/cbor_writer.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune_types {

using kestrune::ByteArray;
using kestrune::PostId;
using kestrune::PublicKey;
using Signature = ByteArray<64>;  // R followed by s

// The signed header of one post, an element of a content index. It names no author: it is
// verified against the key of the publisher whose index lists it.
struct PostMetadataHeader {
    PostId post_id{};
    std::string title;
    std::string summary;
    std::string post_contract_id;  // contract id text of the post's data contract
    std::uint64_t published_at = 0;
    Signature signature{};

    void serialize(CborWriter& writer) const;
    static Result<PostMetadataHeader> deserialize(CborReader& reader);
    bool operator==(const PostMetadataHeader&) const = default;
};

struct MediaAttachment {
    std::string attachment_id;
    std::string mime_type;
    std::string blob_contract_id;

    void serialize(CborWriter& writer) const;
    static Result<MediaAttachment> deserialize(CborReader& reader);
    bool operator==(const MediaAttachment&) const = default;
};

// The state of a post's data contract: the Markdown body of a post, or an avatar image.
struct PostPayload {
    PostId post_id{};
    Bytes content;
    std::vector<MediaAttachment> attachments;

    void serialize(CborWriter& writer) const;
    static Result<PostPayload> deserialize(CborReader& reader);
    bool operator==(const PostPayload&) const = default;
};

// One post announced in the network-wide directory, signed by `author_pubkey`.
struct GlobalDirectoryEntry {
    PostId post_id{};
    PublicKey author_pubkey{};
    std::string author_display_name;
    std::string title;
    std::string summary;
    std::string post_contract_id;
    std::uint64_t published_at = 0;
    Signature signature{};

    void serialize(CborWriter& writer) const;
    static Result<GlobalDirectoryEntry> deserialize(CborReader& reader);
    bool operator==(const GlobalDirectoryEntry&) const = default;
};

// The state of a publisher's content index contract.
struct ContentIndexState {
    ByteArray<32> publication_id{};
    std::vector<PostMetadataHeader> posts;
    std::uint64_t last_sequence_num = 0;

    void serialize(CborWriter& writer) const;
    static Result<ContentIndexState> deserialize(CborReader& reader);
    bool operator==(const ContentIndexState&) const = default;
};

// A header kept as its encoding, for the content index's contract, which compares two fields
// of each header and otherwise passes it on as it came: its bytes are exactly what serialize
// above writes for it (the input's own bytes when they already are, else the header decoded
// and written again), and it decodes from exactly the inputs PostMetadataHeader::deserialize
// takes, with the same errors. The input's bytes must outlive it.
struct EncodedHeader {
    PostId post_id{};
    std::uint64_t published_at = 0;

    std::span<const std::uint8_t> bytes() const { return m_written.empty() ? m_in_input : m_written; }
    Result<PostMetadataHeader> decode_header() const;

    void serialize(CborWriter& writer) const;
    static Result<EncodedHeader> deserialize(CborReader& reader);
    // The header at the start of `input` when it is exactly in the writer's form, kept where
    // it lies; nothing for any other input.
    static std::optional<EncodedHeader> read_written(std::span<const std::uint8_t> input);

private:
    std::span<const std::uint8_t> m_in_input;
    Bytes m_written;  // only for headers that came in another form
};

// A ContentIndexState whose headers are kept as their encodings: the same inputs decode, to
// the same bytes when written.
struct EncodedContentIndex {
    ByteArray<32> publication_id{};
    std::vector<EncodedHeader> posts;
    std::uint64_t last_sequence_num = 0;

    void serialize(CborWriter& writer) const;
    static Result<EncodedContentIndex> deserialize(CborReader& reader);
};

// Decodes a content index as decode<EncodedContentIndex> does: the same inputs, the same
// errors. An index in the writer's exact form, as every index this system writes is, is read
// in one pass over its bytes; there a header whose bytes are exactly those of the next header
// of `held` not yet met is left out of `posts`. An index that repeats `held` in its order and
// adds a few headers, as each publication sends it, then costs a comparison of bytes for each
// header it shares, for a merge into `held`, which drops those headers anyway.
Result<EncodedContentIndex> decode_content_index(std::span<const std::uint8_t> bytes,
                                                 std::span<const EncodedHeader> held = {});

// The state of a publisher's profile contract, signed by `author_pubkey`.
struct PublisherProfile {
    PublicKey author_pubkey{};
    std::string title;                              // display name
    std::string description;                        // bio
    std::optional<std::string> avatar_freenet_key;  // absent until an avatar is published
    std::string content_index_contract_id;
    std::uint64_t updated_at = 0;
    Signature signature{};

    void serialize(CborWriter& writer) const;
    static Result<PublisherProfile> deserialize(CborReader& reader);
    bool operator==(const PublisherProfile&) const = default;

    // The bytes the signature covers: this profile encoded with 64 zero bytes as signature.
    Bytes signable_bytes() const;
    // The profile contract's check: `signature` over signable_bytes() by `author_pubkey`
    // under the ordinary rule, which lets small-order keys and R values pass. The delegate
    // service verifies profiles with the strict rule instead (ed25519.h).
    bool verify_signature() const;
};

// The state of the single global directory contract.
struct GlobalDirectoryState {
    std::vector<GlobalDirectoryEntry> entries;

    void serialize(CborWriter& writer) const;
    static Result<GlobalDirectoryState> deserialize(CborReader& reader);
    bool operator==(const GlobalDirectoryState&) const = default;
};

// The record's CBOR encoding in a new buffer; nothing precedes or follows the record's map.
template <typename Record>
Bytes encode(const Record& record)
{
    Bytes bytes;
    CborWriter writer(bytes);
    record.serialize(writer);
    return bytes;
}

// Reads one record from the first byte of a complete buffer with a fresh reader; bytes after
// the record are not looked at. A failure yields no partial record.
template <typename Record>
Result<Record> decode(std::span<const std::uint8_t> bytes)
{
    CborReader reader(bytes);
    return Record::deserialize(reader);
}

// The bytes a header's and a directory entry's signatures cover: the record encoded with 64
// zero bytes as signature. They do not depend on the stored signature.
Bytes header_signable_bytes(const PostMetadataHeader& header);
Bytes global_directory_entry_signable_bytes(const GlobalDirectoryEntry& entry);

}  // namespace kestrune_types

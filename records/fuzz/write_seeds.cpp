// Writes the fuzzers' seed corpus into the directory given as the only argument (made when
// missing): the worked
// examples, every record type in its canonical form, and the accepted variations (byte
// strings, indefinite lengths, tags, longer heads, unknown keys).
#include <kestrune_types/records.h>

#include "sample_records.h"
#include "test_bytes.h"
#include "worked_examples.h"

#include <fuzz_support/seed_files.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

}  // namespace

int main(int argc, char** argv)
{
    const auto directory = fuzz_support::seed_directory(argc, argv);
    if (!directory) return 2;
    PublisherProfile without_avatar = sample_profile();
    without_avatar.avatar_freenet_key.reset();
    const Bytes header = encode(sample_header());

    // The header with its post id as a byte string, in an indefinite map, tagged, with an
    // eight-byte time head and an unknown key holding nested items.
    const PostMetadataHeader h = sample_header(2);
    const Entries entries = {
        {cbor_text("post_id"), cbor_byte_string(h.post_id)},
        {cbor_text("title"), concat({from_hex("c1"), cbor_text(h.title)})},
        {cbor_text("summary"), from_hex("7f 6141 6142 ff")},
        {cbor_byte_string(Bytes{'p', 'o', 's', 't', '_', 'c', 'o', 'n', 't', 'r', 'a', 'c', 't', '_', 'i', 'd'}),
         cbor_text("x")},
        {cbor_text("unknown"), from_hex("9f a1 00 f7 c2 41 01 fb 3ff8000000000000 ff")},
        {cbor_text("published_at"), from_hex("1b 0000000065a0bc00")},
        {cbor_text("signature"), cbor_byte_string(h.signature)},
    };

    const std::pair<const char*, Bytes> seeds[] = {
        {"media_attachment_example", Bytes(std::begin(media_attachment_example), std::end(media_attachment_example))},
        {"post_payload_example", Bytes(std::begin(post_payload_example), std::end(post_payload_example))},
        {"post_metadata_header", header},
        {"post_payload", encode(sample_payload())},
        {"global_directory_entry", encode(sample_entry())},
        {"content_index_state", encode(sample_content_index(2))},
        {"publisher_profile", encode(sample_profile())},
        {"publisher_profile_without_avatar", encode(without_avatar)},
        {"global_directory_state", encode(sample_directory(2))},
        {"header_variations_indefinite", cbor_indefinite_map(entries)},
        {"header_variations_definite", cbor_map(entries)},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!fuzz_support::write_seed(*directory / name, bytes)) return 1;
    }
    return 0;
}

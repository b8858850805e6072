// Arbitrary bytes into every record reader and the signature check: nothing may crash, read
// out of bounds, hang or allocate without bound, and every failure carries a message.
#include <kestrune_types/ed25519.h>
#include <kestrune_types/records.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace kestrune_types;

template <typename Record>
void read_as(std::span<const std::uint8_t> input)
{
    auto record = decode<Record>(input);
    if (!record && record.error().message().empty()) __builtin_trap();
}

// Whatever a signature is, passing the strict rule implies passing the ordinary one.
void check_rules(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature)
{
    if (verify_strict(key, message, signature) && !verify_ordinary(key, message, signature)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    read_as<PostMetadataHeader>(input);
    read_as<PostPayload>(input);
    read_as<MediaAttachment>(input);
    read_as<GlobalDirectoryEntry>(input);
    read_as<GlobalDirectoryState>(input);

    // The one-pass reader of an index answers exactly as the general one.
    const auto plain = decode<ContentIndexState>(input);
    const auto encoded = decode_content_index(input);
    if (bool(plain) != bool(encoded)) __builtin_trap();
    if (plain ? encode(*plain) != encode(*encoded) : plain.error().message() != encoded.error().message())
        __builtin_trap();

    if (auto index = decode<ContentIndexState>(input)) {
        // Verification is slow under the sanitizers; a few headers cover the paths.
        const std::size_t checked = std::min<std::size_t>(index->posts.size(), 3);
        for (std::size_t i = 0; i < checked; ++i)
            check_rules(index->publication_id, header_signable_bytes(index->posts[i]), index->posts[i].signature);
    } else if (index.error().message().empty()) {
        __builtin_trap();
    }
    if (auto profile = decode<PublisherProfile>(input)) {
        check_rules(profile->author_pubkey, profile->signable_bytes(), profile->signature);
        if (profile->verify_signature() !=
            verify_ordinary(profile->author_pubkey, profile->signable_bytes(), profile->signature))
            __builtin_trap();
    } else if (profile.error().message().empty()) {
        __builtin_trap();
    }

    // The raw bytes as key, signature and message, for the point decoder and scalar checks.
    if (size >= 96) {
        PublicKey key{};
        Signature signature{};
        std::copy(data, data + 32, key.begin());
        std::copy(data + 32, data + 96, signature.begin());
        check_rules(key, input.subspan(96), signature);
    }
    return 0;
}

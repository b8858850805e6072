// Whatever reads as a record writes back in the one canonical form, which reads to the same
// record and writes to the same bytes again.
#include <kestrune_types/records.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace kestrune_types;

template <typename Record>
void round_trip(std::span<const std::uint8_t> input)
{
    auto first = decode<Record>(input);
    if (!first) return;
    const Bytes written = encode(*first);
    auto second = decode<Record>(written);
    if (!second) __builtin_trap();
    if (!(*second == *first)) __builtin_trap();
    if (encode(*second) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    round_trip<PostMetadataHeader>(input);
    round_trip<PostPayload>(input);
    round_trip<MediaAttachment>(input);
    round_trip<GlobalDirectoryEntry>(input);
    round_trip<ContentIndexState>(input);
    round_trip<PublisherProfile>(input);
    round_trip<GlobalDirectoryState>(input);
    return 0;
}

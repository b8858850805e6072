// Whatever reads as a record writes back in the one canonical form, which reads to the same
// record and writes to the same bytes again.
#include <kestrune_types/records.h>

#include <fuzz_support/round_trip.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace kestrune_types;

template <typename Record>
void round_trip(std::span<const std::uint8_t> input)
{
    fuzz_support::check_round_trip(
        input, [](std::span<const std::uint8_t> bytes) { return decode<Record>(bytes); },
        [](const Record& record) { return encode(record); });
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

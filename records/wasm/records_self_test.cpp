// A wasm32 module that links the records library and runs a few of its checks inside the
// module: that the library builds freestanding and computes there what it computes natively.
// Export records_self_test() returns 0, or the number of the first check that failed.
#include <kestrune_types/records.h>

#include "worked_examples.h"

#include <iterator>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

template <typename Record, std::size_t N>
bool round_trips(const std::uint8_t (&bytes)[N])
{
    auto decoded = decode<Record>(std::span<const std::uint8_t>(bytes, N));
    if (!decoded) return false;
    const Bytes encoded = encode(*decoded);
    return encoded == Bytes(std::begin(bytes), std::end(bytes));
}

bool reports_missing_field()
{
    const std::uint8_t map_without_fields[] = {0xa0};
    auto decoded = decode<PostMetadataHeader>(map_without_fields);
    return !decoded && decoded.error().message() == "missing field `post_id`";
}

bool reports_float_type()
{
    const std::uint8_t float_in_place_of_map[] = {0xfb, 0x3f, 0xf1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a};
    auto decoded = decode<GlobalDirectoryState>(float_in_place_of_map);
    return !decoded && decoded.error().message() == "invalid type: floating point `1.1`, expected map";
}

}  // namespace

extern "C" int records_self_test()
{
    const bool checks[] = {
        round_trips<MediaAttachment>(media_attachment_example),
        round_trips<PostPayload>(post_payload_example),
        reports_missing_field(),
        reports_float_type(),
    };
    for (std::size_t i = 0; i < std::size(checks); ++i)
        if (!checks[i]) return static_cast<int>(i) + 1;
    return 0;
}

// Whatever decodes as a request, an answer or update data encodes to bytes that decode to the
// same value, and encode again to the same bytes.
#include <freenet_api/codec.h>

#include <cstddef>
#include <cstdint>

namespace {

using namespace freenet_api;

template <typename Decode, typename Encode>
void round_trip(std::span<const std::uint8_t> input, Decode decode, Encode encode)
{
    auto first = decode(input);
    if (!first) return;
    const Bytes written = encode(*first);
    auto second = decode(written);
    if (!second) __builtin_trap();
    if (!(*second == *first)) __builtin_trap();
    if (encode(*second) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    round_trip(input, decode_request, encode_request);
    round_trip(input, decode_answer, encode_answer);
    round_trip(input, decode_update_data, encode_update_data);
    return 0;
}

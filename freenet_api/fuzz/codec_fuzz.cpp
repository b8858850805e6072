// Whatever decodes as a request, an answer or update data encodes to bytes that decode to the
// same value, and encode again to the same bytes.
#include <freenet_api/codec.h>

#include <fuzz_support/round_trip.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace freenet_api;
    using fuzz_support::check_round_trip;
    const std::span<const std::uint8_t> input(data, size);
    check_round_trip(input, decode_request, encode_request);
    check_round_trip(input, decode_answer, encode_answer);
    check_round_trip(input, decode_update_data, encode_update_data);
    return 0;
}

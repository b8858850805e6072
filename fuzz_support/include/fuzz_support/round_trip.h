// The round-trip property of a codec under fuzzing, for the fuzz targets of every codec.
#pragma once

#include <cstdint>
#include <span>

namespace fuzz_support {

// Whatever `decode` reads from `input` encodes to bytes that decode to the same value and
// encode again to the same bytes. A broken property traps, which libFuzzer reports as a crash
// with its input; input that does not decode is not this check's business.
template <typename Decode, typename Encode>
void check_round_trip(std::span<const std::uint8_t> input, Decode decode, Encode encode)
{
    auto first = decode(input);
    if (!first) return;
    const auto written = encode(*first);
    auto second = decode(written);
    if (!second) __builtin_trap();
    if (!(*second == *first)) __builtin_trap();
    if (encode(*second) != written) __builtin_trap();
}

}  // namespace fuzz_support
